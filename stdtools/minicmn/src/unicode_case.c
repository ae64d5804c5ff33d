/*
 * Maps single code points between cases by binary search over ascending key tables; a key and its
 * partner share one index, so the paired tables must stay equally long and in step.
 */
#include "minicmn/unicode_case.h"

static uint32_t map_code_point(const uint32_t* keys, const uint32_t* partners, size_t size,
                               uint32_t code_point) {
    /* First key not less than the code point. */
    size_t low = 0, high = size;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (keys[middle] < code_point) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    /* When all keys are smaller, low ends at size, so the bound is tested before keys[low] is
       read. A code point with no entry maps to itself. */
    return low < size && keys[low] == code_point ? partners[low] : code_point;
}

uint32_t minicmn_UnicodeToLower(uint32_t code_point) {
    return map_code_point(MINICMN_UNICODE_U2L_TABLE, MINICMN_UNICODE_LC_TABLE,
                          MINICMN_UNICODE_LOWER_TABLE_SIZE, code_point);
}

uint32_t minicmn_UnicodeToUpper(uint32_t code_point) {
    return map_code_point(MINICMN_UNICODE_L2U_TABLE, MINICMN_UNICODE_UC_TABLE,
                          MINICMN_UNICODE_UPPER_TABLE_SIZE, code_point);
}
