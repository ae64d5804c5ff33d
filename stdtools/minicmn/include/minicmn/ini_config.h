#pragma once

/* INI text: "[section]" headers, "name = value" options, comment lines
 * starting with ';' or '#', inline comments after " ;", and indented
 * continuation lines. Options before the first header belong to the section
 * "". Names are case-sensitive.
 *
 * A configuration is read once and never changes; it may be queried from
 * several threads at once. It is released with minicmn_DataFree(). */

#include "minicmn/data_model.h"
#include "minicmn/error.h"
#include "minicmn/rbtree.h"
#include "minicmn/sds.h"
#include "minicmn/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _minicmn_IniSection {
    sds name;
    minicmn_rbtree* options; /* sds name -> sds value */
} minicmn_IniSection;

typedef struct _minicmn_IniConfig {
    minicmn_DataModelHeader header; /* release: minicmn_IniConfigFree, object: this configuration */
    minicmn_rbtree* sections;       /* section name (borrowed from the record) -> minicmn_IniSection */
} minicmn_IniConfig;

/* Release function (called through minicmn_DataFree). */
intptr_t minicmn_IniConfigFree(void* config);
/* Value release of the section map. */
void minicmn_IniSectionFree(void* section);

/* Reads the stream to its end. On failure returns -1 with "can't parse config"
 * whose details are "systax error at line: <n>" or the stream's error; no
 * configuration is returned then. */
int minicmn_ReadIniConfig(minicmn_Stream* stream, minicmn_IniConfig** config, minicmn_Error** error);

/* A section exists once an option has been stored in it. */
int minicmn_HaveIniConfigSection(const minicmn_IniConfig* config, const char* section);
/* The value, or NULL when the section or the option is absent. */
const char* minicmn_GetIniConfigOption(const minicmn_IniConfig* config, const char* section,
                                       const char* name);

#ifdef __cplusplus
}
#endif
