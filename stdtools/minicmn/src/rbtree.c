/*
 * Implements an ordered map as a red-black tree. Insertion descends by the compare callback and
 * either replaces the entry with an equal key or links a new red leaf, after which recolouring and
 * rotations restore the balance on the way up. The tree stores what the copy callbacks return and
 * hands it to the release callbacks on replacement and deletion. It does no locking of its own.
 */
#include "minicmn/rbtree.h"

#include <stdlib.h>

typedef struct _rbnode {
    void* key;
    void* value;
    struct _rbnode* left;
    struct _rbnode* right;
    struct _rbnode* parent;
    /* Zero means black. No red node has a red child, and every path from a node down to a missing
       child passes the same number of black nodes; together these bound the height. */
    int red;
} rbnode;

struct _minicmn_rbtree {
    rbnode* root;
    size_t size;
    minicmn_CompareFunc compare;
    minicmn_DupFunc copy_key;
    minicmn_DupFunc copy_value;
    minicmn_RelFunc release_key;
    minicmn_RelFunc release_value;
};

/* The callbacks are called without a null test, so all of them must be given. Returns NULL when
   memory runs out. */
minicmn_rbtree* minicmn_rbnew(minicmn_CompareFunc compare, minicmn_DupFunc copy_key,
                              minicmn_DupFunc copy_value, minicmn_RelFunc release_key,
                              minicmn_RelFunc release_value) {
    minicmn_rbtree* tree = (minicmn_rbtree*)calloc(1, sizeof(*tree));
    if (!tree) return NULL;
    tree->compare = compare;
    tree->copy_key = copy_key;
    tree->copy_value = copy_value;
    tree->release_key = release_key;
    tree->release_value = release_value;
    return tree;
}

/* Lifts the right child of x, which must exist, into the place of x. Its left subtree lies between
   the two in order, so it moves under x and the key order is kept. */
static void rotate_left(minicmn_rbtree* tree, rbnode* x) {
    rbnode* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    if (!x->parent) {
        tree->root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

static void rotate_right(minicmn_rbtree* tree, rbnode* x) {
    rbnode* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    if (!x->parent) {
        tree->root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

static void fix_after_insert(minicmn_rbtree* tree, rbnode* node) {
    while (node->parent && node->parent->red) {
        rbnode* parent = node->parent;
        rbnode* grandparent = parent->parent; /* exists: a red node is never the root */
        int parent_is_left = parent == grandparent->left;
        rbnode* uncle = parent_is_left ? grandparent->right : grandparent->left;
        /* Recolouring keeps the black counts but may give the grandparent a red parent, so the
           check resumes two levels higher. */
        if (uncle && uncle->red) {
            parent->red = 0;
            uncle->red = 0;
            grandparent->red = 1;
            node = grandparent;
            continue;
        }
        if (parent_is_left) {
            /* An inner grandchild is first turned into an outer one. Inserting 10, 5, 7 rotates 5
               under 7, and the rotation at 10 then puts 7 on top of 5 and 10. */
            if (node == parent->right) {
                node = parent;
                rotate_left(tree, node);
            }
            node->parent->red = 0;
            grandparent->red = 1;
            rotate_right(tree, grandparent);
        } else {
            if (node == parent->left) {
                node = parent;
                rotate_right(tree, node);
            }
            node->parent->red = 0;
            grandparent->red = 1;
            rotate_left(tree, grandparent);
        }
    }
    /* Recolouring can reach the root; painting it black keeps the rule that a red node has a
       parent. */
    tree->root->red = 0;
}

int minicmn_rbinsert(minicmn_rbtree* tree, const void* key, const void* value) {
    rbnode* parent = NULL;
    rbnode** link = &tree->root;
    while (*link) {
        int order = tree->compare(key, (*link)->key);
        if (order == 0) {
            rbnode* found = *link;
            /* Copies are made before the old ones are released, so the arguments may be the stored
               key and value themselves. */
            void* new_key = tree->copy_key(key);
            void* new_value = tree->copy_value(value);
            tree->release_key(found->key);
            tree->release_value(found->value);
            found->key = new_key;
            found->value = new_value;
            return 0;
        }
        parent = *link;
        link = order < 0 ? &parent->left : &parent->right;
    }
    rbnode* node = (rbnode*)calloc(1, sizeof(*node));
    /* Nothing has been copied or linked yet, so the tree is unchanged on failure. */
    if (!node) return -1;
    node->key = tree->copy_key(key);
    node->value = tree->copy_value(value);
    node->parent = parent;
    node->red = 1;
    *link = node;
    ++tree->size;
    fix_after_insert(tree, node);
    return 0;
}

/* Returns the tree's own value, not a copy; replacing the key or deleting the tree releases it. A
   stored NULL looks the same as a missing key. */
void* minicmn_rbfind(const minicmn_rbtree* tree, const void* key) {
    const rbnode* node = tree->root;
    while (node) {
        int order = tree->compare(key, node->key);
        if (order == 0) return node->value;
        node = order < 0 ? node->left : node->right;
    }
    return NULL;
}

size_t minicmn_rbsize(const minicmn_rbtree* tree) { return tree->size; }

static void free_subtree(minicmn_rbtree* tree, rbnode* node) {
    /* The height is at most twice the logarithm of the size: recursion is fine. */
    if (!node) return;
    /* Both children go first because their links are read from node, which is freed last. */
    free_subtree(tree, node->left);
    free_subtree(tree, node->right);
    tree->release_key(node->key);
    tree->release_value(node->value);
    free(node);
}

void minicmn_rbdelete(minicmn_rbtree* tree) {
    if (!tree) return;
    free_subtree(tree, tree->root);
    free(tree);
}
