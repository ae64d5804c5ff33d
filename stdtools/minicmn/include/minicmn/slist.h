#pragma once

/* Singly linked list of items copied in by a copy callback and released by a
 * release callback. A list is used by one thread at a time. */

#include <stddef.h>

#include "minicmn/data_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _minicmn_slist_node {
    void* item;
    struct _minicmn_slist_node* next;
} minicmn_slist_node;

typedef struct _minicmn_slist {
    minicmn_slist_node* head;
    minicmn_slist_node* tail;
    size_t count;
    minicmn_DupFunc copy;
    minicmn_RelFunc release;
} minicmn_slist;

/* A new empty list; NULL when memory is exhausted. */
minicmn_slist* minicmn_slist_new(minicmn_DupFunc copy, minicmn_RelFunc release);

/* Stores a copy of item at the head. Returns 0, or -1 (list unchanged) when
 * memory is exhausted. */
int minicmn_slist_push_front(minicmn_slist* list, const void* item);

/* First node, or NULL for an empty list. */
minicmn_slist_node* minicmn_slist_front(const minicmn_slist* list);
/* Next node; NULL after the last node and for NULL. */
minicmn_slist_node* minicmn_slist_next(const minicmn_slist_node* node);
/* The node's item; NULL for NULL. */
void* minicmn_slist_get_item(const minicmn_slist_node* node);

/* Removes the head and releases its item; nothing on an empty list. */
void minicmn_slist_pop_front(minicmn_slist* list);

size_t minicmn_slist_size(const minicmn_slist* list);

/* Releases every item and the list; NULL is ignored. */
void minicmn_slist_free(minicmn_slist* list);

#ifdef __cplusplus
}
#endif
