#ifndef HOST_TESTS_QUARANTINE_C_CLIENT_H
#define HOST_TESTS_QUARANTINE_C_CLIENT_H

#include <stddef.h>

#include "abi/quarantine.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A host component written in C: applies a policy, quarantines the file, lists, reports and
 * counts the archive, asks the cleanset, asks for the archive's upload (refused: uploads
 * are off), and deletes the archive again, all through the tables. 0 when every step answered as expected; otherwise 1 with what went wrong in
 * `failure`. Request identifiers are made from `id_prefix` (a UUID's first 24 characters).
 */
int RunQuarantineCClient(_QuarantineInterface* quarantine, _QuarantineLowerInterface* lower,
                         _QuarantineCleansetInterface* cleanset, _QuarantineSampleUploadInterface* sample_upload,
                         const char* file_path, const char* id_prefix, char* failure, size_t failure_size);

#ifdef __cplusplus
}
#endif

#endif /* HOST_TESTS_QUARANTINE_C_CLIENT_H */
