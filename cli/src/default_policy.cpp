/*
 * Holds the built-in default policy, with its periods expressed in whole days.
 */
#include "cli/default_policy.h"

namespace QuarantineCtl {
namespace {

constexpr uint32_t DAY = 24 * 60 * 60;

}  // namespace

// In seconds, 30 days are 2592000 and 7 days 604800.
Quarantine::PolicyConfig DefaultPolicy() { return Quarantine::PolicyConfig{"default", 30 * DAY, 7 * DAY}; }

}  // namespace QuarantineCtl
