# Little-endian 32-bit MIPS Linux, whose programs run under qemu-user.
set(triplet mipsel-linux-gnu)
set(qemu qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
