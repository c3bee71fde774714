#pragma once

#include <cstddef>
#include <cstdint>

// The .xlsx reader and rewrite under the fuzzer (fuzz_xlsx.cpp).
void fuzzXlsx(const std::uint8_t* data, std::size_t size);
