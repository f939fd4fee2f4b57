# 32-bit ARM Linux with the hard-float ABI (armhf), whose programs run under
# qemu-user.
set(triplet arm-linux-gnueabihf)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
