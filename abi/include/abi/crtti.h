/*
 * Records of the host component framework as the add-on and the host see them.
 *
 * Every host object is a record of function slots called with the record itself
 * first; the first word of a host object is the host's own context. Interface
 * records, in either direction, begin with a _CrttiInterface header followed by
 * their operation slots. All texts are zero-terminated UTF-8 owned by the side
 * that passes them.
 */
#ifndef ABI_CRTTI_H
#define ABI_CRTTI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels of _CrttiLogger; anything below 0 is debug output. */
#define CRTTI_LOG_DEBUG (-1)
#define CRTTI_LOG_INFO 0
#define CRTTI_LOG_WARNING 1
#define CRTTI_LOG_ERROR 2

typedef struct _CrttiComponent _CrttiComponent;
typedef struct _CrttiComponentInfo _CrttiComponentInfo;
typedef struct _CrttiInterface _CrttiInterface;

/* A slot that a record leaves unset (always null). */
typedef void (*_CrttiUnsetSlot)(void);

/* ---- Interface records ---------------------------------------------------------------------------- */

/* Gives back an interface record obtained from the host; `component` is the requester. */
typedef void (*_CrttiReleaseInterfaceFunc)(_CrttiInterface* iface, _CrttiComponent* component);

struct _CrttiInterface {
    const char* identifier;
    uint32_t operation_count; /* operation slots that follow this header */
    /* the layout the record follows, for records a component registers (the requested one in
     * records the host hands out); on 64-bit targets it fills the gap alignment left, so the
     * fields after it are where they always were */
    uint32_t version;
    void* context;
    uintptr_t owner_words[2];           /* for the record's owner; 0 in records the add-on makes */
    _CrttiReleaseInterfaceFunc release; /* set in records the host hands out */
};

/* ---- The component ----------------------------------------------------------------------------- */

struct _CrttiComponent {
    const char* name;
    uintptr_t reserved; /* 0 */
    void* context;      /* the component object */
    void (*destroy)(_CrttiComponent* self);
    int32_t (*request_interfaces)(_CrttiComponent* self, _CrttiComponentInfo* info);
    int32_t (*initialize)(_CrttiComponent* self);
    _CrttiUnsetSlot unset_slot_6;
    int32_t (*pre_stop)(_CrttiComponent* self);
    int32_t (*stop)(_CrttiComponent* self);
    _CrttiUnsetSlot unset_slot_9;
    _CrttiUnsetSlot unset_slot_10;
};

/* Status 1: the host's model is ready. The result is 0. */
typedef int32_t (*_CrttiModelStatusCallback)(_CrttiComponent* component, int32_t status);

/* ---- Host objects ------------------------------------------------------------------------------ */

typedef struct _CrttiComponentRegistry {
    void* context;
    /* Registers the component itself when `iface` is null, else one of its interface records.
     * 0 = registered. */
    int32_t (*register_component)(struct _CrttiComponentRegistry* self, _CrttiComponent* component,
                                  _CrttiInterface* iface);
    int32_t (*register_model_status_callback)(struct _CrttiComponentRegistry* self,
                                              _CrttiModelStatusCallback callback, _CrttiComponent* component);
} _CrttiComponentRegistry;

typedef void (*_CrttiPathTemplateCallback)(const char* name, const char* value, void* context);

typedef struct _CrttiConfig {
    void* context;
    /* 0 and *value set when the key exists; otherwise non-zero and *value left alone. */
    int32_t (*get_integer)(struct _CrttiConfig* self, const char* section, const char* key, int32_t* value);
    /* One callback per template, all before the call returns. */
    void (*enumerate_path_templates)(struct _CrttiConfig* self, _CrttiPathTemplateCallback callback,
                                     void* context);
} _CrttiConfig;

typedef struct _CrttiLogger {
    void* context;
    void (*log)(struct _CrttiLogger* self, int32_t level, const char* tag, const char* text);
} _CrttiLogger;

struct _CrttiComponentInfo {
    void* context;
    /* The interface record, or null when the host has none of that identifier and version. */
    _CrttiInterface* (*request_interface)(_CrttiComponentInfo* self, const char* identifier, uint32_t version,
                                          _CrttiComponent* requester);
};

/* ---- Objects handed out by host operations; the receiver releases them ----------------------------- */

typedef struct _CrttiBuffer {
    void* context;
    void (*release)(struct _CrttiBuffer* self);
    const void* (*data)(struct _CrttiBuffer* self);
    size_t (*size)(struct _CrttiBuffer* self);
} _CrttiBuffer;

typedef struct _CrttiError {
    void* context;
    void (*release)(struct _CrttiError* self);
    const char* (*message)(struct _CrttiError* self);
    size_t (*size)(struct _CrttiError* self); /* length of the message */
} _CrttiError;

/* ---- "crtti/obscure" ---------------------------------------------------------------------------- */

#define CRTTI_OBSCURE_INTERFACE "crtti/obscure"
#define CRTTI_OBSCURE_VERSION 0u

typedef struct _CrttiObscureInterface _CrttiObscureInterface;

/* 0 with *buffer set on success; otherwise non-zero with *error set (when error is not null). */
typedef int32_t (*_CrttiObscureFunc)(_CrttiObscureInterface* self, const void* data, size_t size,
                                     _CrttiBuffer** buffer, _CrttiError** error);

struct _CrttiObscureInterface {
    _CrttiInterface header;
    _CrttiObscureFunc encode;
    _CrttiObscureFunc decode;
};

/* ---- "si/procview" ------------------------------------------------------------------------------ */

#define SI_PROCESS_VIEW_INTERFACE "si/procview"
#define SI_PROCESS_VIEW_VERSION 1u

/* A handle on the host's process view; no operation of it is called. */
typedef struct _SiProcessView {
    _CrttiInterface header;
} _SiProcessView;

/* ---- "procview/controller" ---------------------------------------------------------------------- */

#define PROCESS_VIEW_CONTROLLER_INTERFACE "procview/controller"
#define PROCESS_VIEW_CONTROLLER_VERSION 2u

typedef struct _ProcessInfoView {
    void* context;
    uint32_t (*process_id)(struct _ProcessInfoView* self);
    uint64_t (*process_value)(struct _ProcessInfoView* self);
    int32_t (*has_image_path)(struct _ProcessInfoView* self);
    /* flags: 0. Null when the process has no image path. */
    const char* (*image_path)(struct _ProcessInfoView* self, uint32_t flags);
} _ProcessInfoView;

/* Returns 0 to go on with the next process, anything else to stop. */
typedef int32_t (*_ProcessInfoViewCallback)(_ProcessInfoView* view, void* context);

typedef struct _ProcessSnapshot {
    void* context;
    void (*release)(struct _ProcessSnapshot* self);
    int32_t (*enumerate)(struct _ProcessSnapshot* self, _ProcessInfoViewCallback callback, void* context);
} _ProcessSnapshot;

typedef struct _ProcessViewControllerInterface {
    _CrttiInterface header;
    /* 0 with *snapshot set on success; otherwise non-zero with *error set (when error is not null). */
    int32_t (*take_snapshot)(struct _ProcessViewControllerInterface* self, _ProcessSnapshot** snapshot,
                             _CrttiError** error);
} _ProcessViewControllerInterface;

/* ---- "dmcore" ----------------------------------------------------------------------------------- */

#define DMCORE_INTERFACE "dmcore"
#define DMCORE_VERSION 43u

/* The driver manager's own record; abi/dmcore.h lays it out. */
typedef struct _QRTInitializer _QRTInitializer;

/* The part of the driver-manager interface that a component calls when it starts. */
typedef struct _CrttiDmcoreInterface {
    _CrttiInterface header;
    /* 0 with *initializer set on success. */
    int32_t (*get_initializer)(struct _CrttiDmcoreInterface* self, _QRTInitializer** initializer);
    /* Non-zero when the driver offers the feature (3: files are opened by file id). */
    int32_t (*query_feature)(struct _CrttiDmcoreInterface* self, int32_t feature);
} _CrttiDmcoreInterface;

/* ---- The add-on's entry ------------------------------------------------------------------------- */

#define CRTTI_LOAD_ADDON_SYMBOL "CrttiLoadAddon"

typedef int32_t (*_CrttiLoadAddonFunc)(_CrttiComponentRegistry* registry, _CrttiConfig* config,
                                       _CrttiLogger* logger);

#ifdef __cplusplus
}
#endif

#endif /* ABI_CRTTI_H */
