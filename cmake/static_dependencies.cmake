# With TVX_STATIC_DEPS the heavy C++ dependencies are linked from Debian's
# static archives: their symbols resolve when the executable is linked, not
# by the dynamic loader at every start (gRPC alone brings some fifty shared
# objects). It is done by pointing the imported targets at the archives, so
# every target links as it declares.
#
# The archives form one group: a library stays shared only if nothing in the
# group needs it, and nothing left shared needs a library of the group, so
# each library exists once per process (one protobuf descriptor pool). The
# group: protobuf, gRPC (grpc++, grpc, gpr, upb, address_sorting), abseil,
# re2, c-ares, yaml-cpp, http-parser, libelf and libb2. OpenSSL, libcurl,
# zlib, POCO, JsonCpp, TBB and libjq stay shared (Debian ships no archive of
# the last four, and POCO and libcurl need the first three); so does LuaJIT,
# whose scripts may load C modules that resolve the Lua API from it.
#
# The test build links the project libraries as shared libraries, each with
# its own dependencies: there the archives would be copied into every one of
# them, so it keeps the dependencies shared.

# Archive beside the shared library at path (libfoo.so.1.2 -> libfoo.a).
function(tvx_static_archive out path)
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(file ${path} NAME)
  string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive ${file})
  if(archive STREQUAL file OR NOT EXISTS ${dir}/${archive})
    message(FATAL_ERROR "TVX_STATIC_DEPS: no static archive ${dir}/${archive} beside ${path}; "
      "scripts/install-deps.sh installs the packages that ship them")
  endif()
  set(${out} ${dir}/${archive} PARENT_SCOPE)
endfunction()

# Points an imported library target at its archive, for every configuration.
function(tvx_link_archive target)
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  set(suffixes "")
  if(configs)
    foreach(config ${configs})
      string(TOUPPER ${config} config)
      list(APPEND suffixes _${config})
    endforeach()
  endif()
  set(switched FALSE)
  foreach(suffix "" ${suffixes})
    get_target_property(location ${target} IMPORTED_LOCATION${suffix})
    if(location)
      tvx_static_archive(archive ${location})
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION${suffix} ${archive})
      set_property(TARGET ${target} PROPERTY IMPORTED_SONAME${suffix})
      set(switched TRUE)
    endif()
  endforeach()
  if(NOT switched)
    message(FATAL_ERROR "TVX_STATIC_DEPS: ${target} names no library file")
  endif()
endfunction()

# Replaces the shared libraries an interface target lists (paths or -lname,
# as pkg-config targets give them) by their archives, and adds extra, the
# libraries the archives need in turn.
function(tvx_link_listed_archives target)
  cmake_parse_arguments(arg "" "" "EXTRA" ${ARGN})
  get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
  set(result "")
  foreach(item ${items})
    if(item MATCHES "^-l(.+)$")
      find_library(TVX_ARCHIVE_${CMAKE_MATCH_1} NAMES lib${CMAKE_MATCH_1}.a)
      if(NOT TVX_ARCHIVE_${CMAKE_MATCH_1})
        message(FATAL_ERROR "TVX_STATIC_DEPS: no static archive lib${CMAKE_MATCH_1}.a for ${target}; "
          "scripts/install-deps.sh installs the packages that ship them")
      endif()
      list(APPEND result ${TVX_ARCHIVE_${CMAKE_MATCH_1}})
    elseif(item MATCHES "\\.so(\\.[0-9.]+)?$")
      tvx_static_archive(archive ${item})
      list(APPEND result ${archive})
    else()
      list(APPEND result ${item})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${result};${arg_EXTRA}")
endfunction()

# The archive names of the group, for the check that a process loads none of
# them as a shared object.
set(TVX_STATIC_GROUP protobuf grpc++ grpc gpr upb address_sorting absl_ re2 cares yaml-cpp
  http_parser elf b2)

function(tvx_use_static_dependencies)
  tvx_link_archive(protobuf::libprotobuf)
  # Its gzip streams.
  set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  foreach(target gRPC::grpc++ gRPC::grpc gRPC::gpr gRPC::upb gRPC::address_sorting c-ares::cares
      yaml-cpp)
    tvx_link_archive(${target})
  endforeach()
  get_directory_property(imported IMPORTED_TARGETS)
  foreach(target ${imported})
    if(target MATCHES "^absl::")
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        tvx_link_archive(${target})
      endif()
    endif()
  endforeach()
  tvx_link_listed_archives(re2::re2)
  tvx_link_listed_archives(PkgConfig::CARES)
  tvx_link_listed_archives(PkgConfig::LIBELF EXTRA ZLIB::ZLIB)
  # Its parallel hashing runs on OpenMP, GCC's shared runtime.
  tvx_link_listed_archives(PkgConfig::LIBB2 EXTRA gomp)
  tvx_static_archive(archive ${HTTP_PARSER_LIBRARY})
  set(HTTP_PARSER_LIBRARY ${archive} PARENT_SCOPE)
endfunction()
