// Return codes of every capture-library operation that returns a status.
// Plain macros: the /proc readers define the same values the same way, and
// identical macro definitions may meet in one translation unit.
#pragma once

#define MORV_SUCCESS 0
#define MORV_FAILURE 1
#define MORV_TIMEOUT -1
#define MORV_NOTFOUND 4
#define MORV_INPUT_TOO_SMALL 5
#define MORV_EOF 6
#define MORV_UNEXPECTED_BLOCK 7
#define MORV_VERSION_MISMATCH 8
#define MORV_NOT_SUPPORTED 9

// Size of every last-error and caller error buffer, terminator included.
#define MORV_ERROR_BUF_LEN 256
