// What the processor offers beyond the baseline the program is built for, asked once per process.
#pragma once

namespace base {

// AVX2: the 32-byte paths of Base64 and of the UTF-8 check.
bool have_avx2();

}  // namespace base
