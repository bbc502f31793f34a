# SPDX-License-Identifier: MIT
# One 32-bit binary for every x86 PC from the i486 on, whatever its
# distribution: linked statically against musl, as a plain static executable
# (no loader, no C++ library). Built on an x86_64 Debian machine with
# g++-multilib, from Debian's 32-bit musl that cmake/fetch-musl unpacks into
# the build tree:
#   cmake/fetch-musl build-musl
#   cmake -S . -B build-musl --toolchain cmake/i686-linux-musl.cmake
#   cmake --build build-musl
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)

# Test projects that CMake builds while configuring get these from the build
# tree they serve, which is not their own.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELMORA_MUSL_ROOT PELMORA_MARCH)
set(PELMORA_MUSL ON CACHE BOOL "Build the static musl binaries only" FORCE)
if(NOT PELMORA_MUSL_ROOT)
  set(PELMORA_MUSL_ROOT ${CMAKE_BINARY_DIR}/musl/usr CACHE PATH "Debian's 32-bit musl, unpacked")
endif()
if(NOT PELMORA_MARCH)
  set(PELMORA_MARCH i486 CACHE STRING "The oldest processor the musl build runs on (gcc -march)")
endif()
set(BUILD_TESTING OFF CACHE BOOL "The tests need a C++ library; they run the musl build from a native tree")

set(musl_lib ${PELMORA_MUSL_ROOT}/lib/i386-linux-musl)
if(NOT EXISTS ${musl_lib}/libc.a)
  message(FATAL_ERROR "No 32-bit musl in ${PELMORA_MUSL_ROOT}: run cmake/fetch-musl on the build directory first")
endif()

function(pelmora_ask_gcc variable)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 ${ARGN} OUTPUT_VARIABLE answer
                  ERROR_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} "${answer}" PARENT_SCOPE)
endfunction()

# gcc's own files for 32-bit code: its headers and libgcc. They come with
# g++-multilib.
function(pelmora_gcc_file variable name)
  pelmora_ask_gcc(path -print-file-name=${name})
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "g++ -m32 finds no ${name}: install g++-multilib")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
pelmora_gcc_file(gcc_include include)
pelmora_gcc_file(gcc_libgcc libgcc.a)
# Without g++-multilib, g++ -m32 still answers with the 64-bit libgcc and
# finds no 32-bit libstdc++ configuration; the build would fail later, on
# a missing bits/c++config.h or in the link.
pelmora_ask_gcc(gcc_multilib -print-multi-directory)
if(NOT gcc_libgcc MATCHES "/${gcc_multilib}/libgcc\\.a$")
  message(FATAL_ERROR "g++ -m32 has no 32-bit libgcc (it gives ${gcc_libgcc}): install g++-multilib")
endif()

# libstdc++'s headers are used (templates and inline code only), but none of
# the C library headers that g++ would search as well.
pelmora_ask_gcc(gcc_search -E -x c++ -v /dev/null)
string(REGEX MATCH "search starts here:\n(.*)\nEnd of search list" _ "${gcc_search}")
string(REGEX MATCHALL "[^\n]*/c\\+\\+/[^\n]*" cxx_headers "${CMAKE_MATCH_1}")
list(TRANSFORM cxx_headers STRIP)
set(cxx_config "")
foreach(directory IN LISTS cxx_headers)
  if(EXISTS ${directory}/bits/c++config.h)
    set(cxx_config ${directory}/bits/c++config.h)
  endif()
endforeach()
if(NOT cxx_config)
  message(FATAL_ERROR "g++ -m32 finds no 32-bit libstdc++ configuration (bits/c++config.h): install g++-multilib")
endif()
set(includes ${cxx_headers} ${gcc_include} ${PELMORA_MUSL_ROOT}/include/i386-linux-musl)
list(TRANSFORM includes PREPEND "-isystem ")
list(JOIN includes " " includes)

# libstdc++'s configuration for this target was made with glibc, whose
# version it asks for; musl is not glibc. No code for control-flow
# protection: its endbr32 is an invalid opcode before the P6, and some
# compilers turn it on by default.
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=${PELMORA_MARCH} -fno-pie -fcf-protection=none -nostdinc \
${includes} '-D__GLIBC_PREREQ(major,minor)=0'")
# The whole link by hand, every file by its path, so that none of glibc's
# start files or libraries can slip in: musl's start files before the
# objects, the C library, libgcc and musl's end file after them.
#
# Not gcc's crtbeginT.o and crtend.o: Debian builds them with control-flow
# protection, so their frame_dummy and __do_global_dtors_aux begin with
# endbr32, which an i486, a Pentium or a K6 refuses before main. Nothing
# they do is needed here. They register .eh_frame with libgcc's unwinder
# and a table of transactional-memory clones, both through weak symbols
# that nothing defines in this link (no exceptions, no unwinder, no libitm),
# undo that at exit, end .eh_frame for that unwinder, and define
# __dso_handle, which only a static object with a destructor refers to (a
# link error would say so). Static constructors of the programs' own do
# not depend on them: pelmora-show's answer for the disk at hand in the
# scan is a file-scope static whose walk starts at NoRecord, set by a
# function that the compiler lists in .init_array (pelmora has none now).
# musl's start code runs that list itself, from the __init_array_start and
# __init_array_end that the linker defines, so such constructors run as
# before. Neither program has a static destructor.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static -nostdlib")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \
${musl_lib}/crt1.o ${musl_lib}/crti.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-Wl,--start-group ${musl_lib}/libc.a ${gcc_libgcc} -Wl,--end-group ${musl_lib}/crtn.o")
