/*
 * A singly linked list that stores what its copy function returns for an item and passes that to
 * its release function on removal. Items enter and leave at the head, so the last one pushed comes
 * out first.
 */
#include "minicmn/slist.h"

#include <stdlib.h>

minicmn_slist* minicmn_slist_new(minicmn_DupFunc copy, minicmn_RelFunc release) {
    minicmn_slist* list = (minicmn_slist*)calloc(1, sizeof(*list));
    if (!list) return NULL;
    list->copy = copy;
    list->release = release;
    return list;
}

int minicmn_slist_push_front(minicmn_slist* list, const void* item) {
    minicmn_slist_node* node = (minicmn_slist_node*)malloc(sizeof(*node));
    /* Failing before the copy means there is nothing to release. */
    if (!node) return -1;
    node->item = list->copy(item);
    node->next = list->head;
    list->head = node;
    if (!list->tail) list->tail = node;
    ++list->count;
    return 0;
}

minicmn_slist_node* minicmn_slist_front(const minicmn_slist* list) { return list->head; }

minicmn_slist_node* minicmn_slist_next(const minicmn_slist_node* node) { return node ? node->next : NULL; }

void* minicmn_slist_get_item(const minicmn_slist_node* node) { return node ? node->item : NULL; }

void minicmn_slist_pop_front(minicmn_slist* list) {
    minicmn_slist_node* node = list->head;
    if (!node) return;
    list->head = node->next;
    /* The tail must be cleared with the last node, because push_front sets it only when it is
       null. */
    if (!list->head) list->tail = NULL;
    --list->count;
    list->release(node->item);
    free(node);
}

size_t minicmn_slist_size(const minicmn_slist* list) { return list->count; }

void minicmn_slist_free(minicmn_slist* list) {
    if (!list) return;
    while (list->head) minicmn_slist_pop_front(list);
    free(list);
}
