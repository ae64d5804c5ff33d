/*
 * The driver manager ("dmcore", version 43): the host's file access for components that must
 * read a protected file whole (content and attributes) or write one back.
 *
 * A component obtains the interface record (_CrttiDmcoreInterface of abi/crtti.h) from the
 * host's component info; its first operation hands out the _QRTInitializer with the driver
 * manager's function tables, and every file access then goes through those tables. All functions return a
 * driver error code (DMCORE_OK on success) unless they return nothing; out-values are written only on
 * success.
 *
 * Layout shared by the host (which fills the tables) and the add-on (which calls them); the
 * offsets are fixed and checked below.
 */
#ifndef ABI_DMCORE_H
#define ABI_DMCORE_H

#include <stddef.h>
#include <stdint.h>

#include "abi/crtti.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Driver error codes. */
#define DMCORE_OK 0
#define DMCORE_E_INVALID_ARGUMENT 1 /* null or malformed argument, unknown flag, wrong handle kind */
#define DMCORE_E_IO 2               /* the file system failed a read, write, sync or rename */
#define DMCORE_E_ACCESS_DENIED 3    /* permission refused (EACCES, EPERM) */
#define DMCORE_E_NOT_REGULAR_FILE 4 /* not a regular file: directory, device, or a final symbolic link */
#define DMCORE_E_MALFORMED_STREAM 5 /* a restore record stream that is not one a backup produces */
#define DMCORE_E_NO_SPACE 6         /* no space left on the device, or quota exceeded */
#define DMCORE_E_BAD_STATE 7        /* call not allowed now: write after commit, commit twice, ... */
#define DMCORE_E_NAME_TOO_LONG 8    /* a path or a component of it is too long */
#define DMCORE_E_NO_MEMORY 9
#define DMCORE_E_FILE_CHANGED 10     /* the file shrank while it was being read */
#define DMCORE_E_NOT_FOUND 11        /* the file (or the destination directory) does not exist */
#define DMCORE_E_FILE_ID_MISMATCH 12 /* the file at the path is not the one the file id names */
#define DMCORE_E_UNSUPPORTED 13      /* unknown information class or open mode */
#define DMCORE_E_ALREADY_EXISTS 14   /* the restore destination exists and must not be replaced */
#define DMCORE_E_TOO_LARGE 15        /* the file's extended attributes exceed what a restore accepts */
#define DMCORE_E_DESTINATION_MOVED 16 /* the restore's destination directory was moved or replaced */
#define DMCORE_E_LINK_IN_PATH 17      /* the restore's destination path has a symbolic link in it */
#define DMCORE_E_FOREIGN_DIRECTORY 18 /* the restore's destination directory belongs to a user other than
                                       * root, the host's and the file's recorded owner */
#define DMCORE_E_XATTR_REFUSED 19     /* the destination refused an extended attribute of the file */
#define DMCORE_E_BLOCKED 21          /* another security product on the system blocked the access */

/* Open flags of open_scan_context. */
#define DMCORE_OPEN_BACKUP 16u  /* an existing regular file, a final symbolic link is not followed */
#define DMCORE_OPEN_RESTORE 33u /* a new file; needs a _QRTRestoreParameters record */

/* Modes of open_file. */
#define DMCORE_FILE_MODE_BACKUP 0u
#define DMCORE_FILE_MODE_RESTORE 1u

/* Dispositions of a restore. */
#define DMCORE_DISPOSITION_CREATE_NEW 1u /* an existing destination fails with DMCORE_E_ALREADY_EXISTS */
#define DMCORE_DISPOSITION_REPLACE 3u    /* an existing destination file is replaced */

/* Restore parameter record (16 bytes). */
typedef struct _QRTRestoreParameters {
    uint32_t disposition;
    uint32_t reserved[3]; /* 0xFFFFFFFF */
} _QRTRestoreParameters;

/* Clean-mark record of close_scan_context (12 bytes): the restored file counts as clean for
 * `period` seconds from the close. */
#define DMCORE_CLEAN_MARK_KIND 1u
#define DMCORE_CLEAN_MARK_SCOPE 3u
typedef struct _QRTCleanMark {
    uint32_t period;
    uint32_t kind;  /* DMCORE_CLEAN_MARK_KIND */
    uint32_t scope; /* DMCORE_CLEAN_MARK_SCOPE */
} _QRTCleanMark;

/*
 * Backup record stream. Each record is a 20-byte header followed by its name and its content;
 * integers in host byte order:
 *   offset 0, 4 bytes: kind; 4, 4: attributes (0 from this host); 8, 8: content size;
 *   16, 4: name size; 20: name; 20 + name size: content.
 * A backup delivers, in this order: one inode record, one data record, one record per extended
 * attribute. A restore accepts the records in any order, at most one data record, and applies
 * the metadata when it is committed. An extended attribute the destination cannot hold fails
 * the write that completes its record with DMCORE_E_XATTR_REFUSED, so the caller knows which
 * one; a caller that restores without the attributes leaves their records out.
 */
#define DMCORE_RECORD_HEADER_SIZE 20u
#define DMCORE_RECORD_KIND_DATA 1u  /* no name; content: the file's bytes */
#define DMCORE_RECORD_KIND_INODE 2u /* no name; content: a _QRTInodeRecord */
#define DMCORE_RECORD_KIND_XATTR 3u /* name: the attribute's name; content: its value */
#define DMCORE_XATTR_NAME_MAX 255u
#define DMCORE_XATTR_VALUE_MAX 65536u
/* Names and values of all extended attributes of one file, together: a restore holds them in
 * memory until its commit, and a backup of a file beyond it fails with DMCORE_E_TOO_LARGE. */
#define DMCORE_XATTR_TOTAL_MAX (16u << 20)

typedef struct _QRTInodeRecord {
    uint32_t mode; /* permission bits, setuid, setgid and sticky (07777) */
    uint32_t uid;
    uint32_t gid;
    uint32_t reserved; /* 0 */
    int64_t atime_sec;
    int64_t atime_nsec;
    int64_t mtime_sec;
    int64_t mtime_nsec;
} _QRTInodeRecord;

/* File id (open_scan_context): the device and inode numbers of the file, 8 bytes each. */
#define DMCORE_FILE_ID_SIZE 16u

/* File information (file info table). */
#define DMCORE_ACCESS_READ 1u
#define DMCORE_ACCESS_QUERY 4u
#define DMCORE_INFO_CLASS_HASHES 7u /* 68 bytes: MD5 (0-15), SHA-1 (16-35), SHA-256 (36-67) */
#define DMCORE_INFO_HASHES_SIZE 68u
/* On a backup handle: the file the backup reads, as it was opened (a _QRTFileIdentity). */
#define DMCORE_INFO_CLASS_IDENTITY 8u

typedef struct _QRTFileIdentity {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t mtime_sec;
    int64_t mtime_nsec;
    int64_t ctime_sec; /* changes with every write, rename or metadata change; no user sets it */
    int64_t ctime_nsec;
} _QRTFileIdentity;

/* Features (query_feature, the interface's second operation, answers non-zero when offered). */
#define DMCORE_FEATURE_USE_FILE_ID 3 /* open_scan_context checks a file id it is given */

typedef struct _QRTScanContext _QRTScanContext;
typedef struct _QRTFileHandle _QRTFileHandle;
/* Third-party software probe of the driver manager; this host has none. */
typedef struct _ThirdPartySystemSoftwareDetector _ThirdPartySystemSoftwareDetector;

typedef int32_t (*_QRTOpenScanContextFn)(const char* path, const void* file_id, uint32_t file_id_size,
                                         uint32_t open_flags, const void* parameters, uintptr_t reserved1,
                                         uintptr_t reserved2, uintptr_t reserved3,
                                         _QRTScanContext** out_context, uint8_t* out_native_executable,
                                         uint8_t* out_network_location);
typedef void (*_QRTCloseScanContextFn)(_QRTScanContext* context, const _QRTCleanMark* clean_mark);

/* Scan contexts: one per file access. open_scan_context at offset 144, close at 152. */
typedef struct _QRTScanContextTable {
    void (*reserved[18])(void);
    _QRTOpenScanContextFn open_scan_context;
    _QRTCloseScanContextFn close_scan_context;
} _QRTScanContextTable;

/* Files of a scan context. Slots 0 to 32 read and write the record stream; commit_restore (40)
 * moves a restored file into place: a restore handle closed without it leaves nothing behind. */
typedef struct _QRTFileTable {
    int32_t (*open_file)(_QRTScanContext* context, uint32_t mode, _QRTFileHandle** out_file);
    void (*close_file)(_QRTFileHandle* file);
    int32_t (*read_backup_records)(_QRTFileHandle* file, void* buffer, size_t size, uint64_t* out_read);
    int32_t (*write_restore_records)(_QRTFileHandle* file, const void* data, size_t size,
                                     uint64_t* out_written);
    int32_t (*skip_backup_records)(_QRTFileHandle* file, uint64_t count, uint64_t* out_skipped);
    int32_t (*commit_restore)(_QRTFileHandle* file);
} _QRTFileTable;

/* Information about a file by path, without a scan context, or (DMCORE_INFO_CLASS_IDENTITY) about
 * the file of a backup handle. A handle opened by path is closed with the file table's close_file. */
typedef struct _QRTFileInfoTable {
    int32_t (*open_file_by_path)(const char* path, uint32_t access, _QRTFileHandle** out_file);
    int32_t (*query_file_information)(_QRTFileHandle* file, uint32_t info_class, void* buffer, uint32_t size);
} _QRTFileInfoTable;

/* Handed out by the interface's first operation; valid while the host runs. */
typedef struct _QRTInitializer {
    uint32_t size;    /* sizeof(_QRTInitializer) */
    uint32_t version; /* DMCORE_VERSION */
    const _QRTFileInfoTable* file_info;
    const _QRTScanContextTable* scan_contexts;
    const void* reserved[2];
    const _QRTFileTable* files;
} _QRTInitializer;

#ifdef __cplusplus
#define DMCORE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define DMCORE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
DMCORE_STATIC_ASSERT(sizeof(_QRTRestoreParameters) == 16, "restore parameters are 16 bytes");
DMCORE_STATIC_ASSERT(sizeof(_QRTCleanMark) == 12, "clean mark is 12 bytes");
DMCORE_STATIC_ASSERT(sizeof(_QRTInodeRecord) == 48, "inode record is 48 bytes");
DMCORE_STATIC_ASSERT(sizeof(_QRTFileIdentity) == 56, "file identity is 56 bytes");
DMCORE_STATIC_ASSERT(offsetof(_QRTInitializer, scan_contexts) == 16, "scan context table at 16");
DMCORE_STATIC_ASSERT(offsetof(_QRTInitializer, files) == 40, "file table at 40");
DMCORE_STATIC_ASSERT(offsetof(_QRTScanContextTable, open_scan_context) == 144, "open scan context at 144");
DMCORE_STATIC_ASSERT(offsetof(_QRTScanContextTable, close_scan_context) == 152, "close scan context at 152");
DMCORE_STATIC_ASSERT(offsetof(_QRTFileTable, skip_backup_records) == 32, "skip at 32");
#undef DMCORE_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ABI_DMCORE_H */
