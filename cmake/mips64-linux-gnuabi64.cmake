# Big-endian 64-bit MIPS Linux, whose programs run under qemu-user.
set(triplet mips64-linux-gnuabi64)
set(qemu qemu-mips64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
