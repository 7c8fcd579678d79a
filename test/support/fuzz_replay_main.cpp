// The main of a fuzz target in the sanitized test build: it replays seed
// corpora through the target's entry point instead of fuzzing, so every
// target's seeds run with the tests and the libraries are compiled once.
//   <target> <file or directory> ...
// Files are run in sorted path order, so a replay repeats; the empty input
// is run first, once. Each input's path is printed before it runs, so the
// output of a failure ends with the one that failed. Only a sanitizer report
// or an abort fails the run, as under libFuzzer; a path that cannot be read
// is a broken seed set and fails too. A target that counts the inputs its
// parser took (fuzz_inputs_parsed) fails the replay when no seed file was
// parsed: seeds that never reach the parser test nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" __attribute__((weak)) size_t fuzz_inputs_parsed();

namespace
{

// Every regular file under path (path itself when it is one); false when
// path is missing or cannot be walked.
bool collect(const std::filesystem::path &path, std::vector<std::filesystem::path> &files)
{
	std::error_code error;
	if(std::filesystem::is_regular_file(path, error))
	{
		files.push_back(path);
		return true;
	}
	if(!std::filesystem::is_directory(path, error))
	{
		return false;
	}
	std::filesystem::recursive_directory_iterator it(path, error);
	for(const std::filesystem::recursive_directory_iterator end; !error && it != end;
	    it.increment(error))
	{
		if(it->is_regular_file(error))
		{
			files.push_back(it->path());
		}
	}
	return !error;
}

// One input in a buffer of exactly its size, so a read past it is caught.
void run(const std::vector<char> &bytes)
{
	std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
	std::copy(bytes.begin(), bytes.end(), copy.get());
	LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
	if(LLVMFuzzerInitialize != nullptr)
	{
		LLVMFuzzerInitialize(&argc, &argv);
	}
	std::vector<std::filesystem::path> files;
	for(int i = 1; i < argc; i++)
	{
		if(!collect(argv[i], files))
		{
			fprintf(stderr, "cannot read the seeds at %s\n", argv[i]);
			return 2;
		}
	}
	std::sort(files.begin(), files.end());
	run({});
	const auto parsed_so_far = []
	{ return fuzz_inputs_parsed != nullptr ? fuzz_inputs_parsed() : size_t{0}; };
	const size_t parsed_before = parsed_so_far();
	for(const std::filesystem::path &file : files)
	{
		std::ifstream in(file, std::ios::binary);
		std::vector<char> bytes{std::istreambuf_iterator<char>(in),
		                        std::istreambuf_iterator<char>()};
		if(in.bad())
		{
			fprintf(stderr, "cannot read %s\n", file.c_str());
			return 2;
		}
		printf("%s\n", file.c_str());
		fflush(stdout);
		run(bytes);
	}
	printf("%zu inputs ran: the empty input and %zu from files\n", files.size() + 1,
	       files.size());
	if(fuzz_inputs_parsed != nullptr)
	{
		const size_t parsed = parsed_so_far() - parsed_before;
		printf("%zu of the files were parsed\n", parsed);
		if(parsed == 0)
		{
			fprintf(stderr, "no seed was parsed\n");
			return 3;
		}
	}
	return 0;
}
