# Little-endian 64-bit MIPS Linux, whose programs run under qemu-user.
set(triplet mips64el-linux-gnuabi64)
set(qemu qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
