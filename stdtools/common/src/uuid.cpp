#include "common/uuid.h"

#include <cstring>

#include "minicmn/uuid.h"

namespace Common {

std::string NewUuidAsStringLower() {
    uint8_t uuid[MINICMN_UUID_SIZE];
    minicmn_CreateUuid(uuid);
    char text[MINICMN_UUID_TEXT_SIZE];
    minicmn_UuidToStringEx(text, sizeof(text), uuid, 0);
    return text;
}

bool IsUuid(const std::string& text) {
    // An embedded NUL would hide the rest of the text from the C check.
    return std::strlen(text.c_str()) == text.size() && minicmn_IsValidStringUuid(text.c_str()) != 0;
}

}  // namespace Common
