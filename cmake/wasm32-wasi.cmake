# WebAssembly for WASI preview 1, with Debian's clang 14, wasi-libc and
# libc++ for wasm32.  Its programs are modules, which run under Node.js's
# WASI through the npm package's launcher.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_STRIP llvm-strip-14)

# Options of the directory rather than flags, which a preset's own would
# replace.  Debian's clang searches /usr/include for wasm32 too, where a
# header of the host could slip in: only the target's own are searched.
# libc++ for wasm32 is built without exceptions, which WebAssembly 1.0 lacks.
add_compile_options(-nostdlibinc "SHELL:-isystem /usr/include/wasm32-wasi/c++/v1"
  "SHELL:-isystem /usr/include/wasm32-wasi" $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
# The stack below the data, so that an overflow traps instead of writing
# over it.
add_link_options(-Wl,--stack-first)
# The link sees no -O: with one, clang runs binaryen's wasm-opt where it
# is installed, and the module would depend on whether it is.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_${lang}_COMPILER> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
