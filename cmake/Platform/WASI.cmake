# WASI as a system for CMake, which knows none by that name before 3.27: a
# program is a module, named as WebAssembly names them.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
