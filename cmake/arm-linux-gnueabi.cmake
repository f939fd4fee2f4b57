# 32-bit ARM Linux with the soft-float ABI of older boards (armel), whose
# programs run under qemu-user.
set(triplet arm-linux-gnueabi)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
