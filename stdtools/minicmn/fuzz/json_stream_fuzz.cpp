// Splits the input into JSON objects twice: in one write, and in pieces whose sizes the input's
// first byte chooses. Both must give the same objects, each beginning with '{' and ending
// with '}' and found in the input as it stands, in order.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minicmn/json_stream.h"

namespace {

int Collect(const char* text, size_t length, void* user) {
    if (length < 2 || text[0] != '{' || text[length - 1] != '}' || text[length] != '\0') {
        fprintf(stderr, "malformed object of %zu bytes\n", length);
        abort();
    }
    static_cast<std::vector<std::string>*>(user)->emplace_back(text, length);
    return 0;
}

std::vector<std::string> Split(const uint8_t* data, size_t size, size_t piece) {
    std::vector<std::string> objects;
    minicmn_JsonStream* splitter = nullptr;
    if (minicmn_CreateJsonStream(Collect, &objects, &splitter) != 0) abort();
    for (size_t at = 0; at < size; at += piece) {
        minicmn_WriteInJsonStream(splitter, data + at, size - at < piece ? size - at : piece);
    }
    minicmn_DataFree(splitter);
    return objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 16;
    ++data;
    --size;
    const std::vector<std::string> whole = Split(data, size, size == 0 ? 1 : size);
    const std::vector<std::string> pieces = Split(data, size, piece);
    if (whole != pieces) {
        fprintf(stderr, "%zu objects in one write, %zu in pieces of %zu bytes\n", whole.size(),
                pieces.size(), piece);
        abort();
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (const std::string& object : whole) {
        at = input.find(object, at);
        if (at == std::string::npos) {
            fprintf(stderr, "an object that is not in the input\n");
            abort();
        }
        at += object.size();
    }
    return 0;
}
