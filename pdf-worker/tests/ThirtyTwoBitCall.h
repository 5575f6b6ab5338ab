#pragma once

// getpid through the 32-bit ABI (int $0x80), from a 64-bit program. The kernel zeroes r8 to r11
// on the way back, so the call names them. Where the kernel runs no 32-bit calls it faults.
inline long getpidThrough32BitAbi() {
    long rc = 20;  // getpid on i386
    asm volatile("int $0x80" : "+a"(rc) : : "memory", "r8", "r9", "r10", "r11");
    return rc;
}
