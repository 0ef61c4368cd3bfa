// Compiled with the tree-sitter runtime (third_party/CMakeLists.txt), whose
// subtree layout it reads: the public interface hides the hidden nodes.
#include <stdbool.h>
#include <stdint.h>

#include "./array.h"
#include "./subtree.h"
#include "./tree.h"

typedef struct {
  Subtree subtree;
  uint32_t hidden_above;  // hidden ancestors up to the nearest visible one
} WalkEntry;

uint64_t tarvel_tree_walk_steps(const TSTree *tree, uint64_t limit, bool (*stop)(void *),
                                void *payload) {
  Array(WalkEntry) stack = array_new();
  WalkEntry root = {tree->root, 0};
  array_push(&stack, root);
  uint64_t steps = 0;
  uint32_t until_asked = 0;
  while (stack.size > 0 && steps <= limit) {
    if (until_asked-- == 0) {
      if (stop(payload)) break;
      until_asked = 65535;
    }
    const WalkEntry entry = array_pop(&stack);
    steps += (uint64_t)entry.hidden_above + 1;
    const uint32_t count = ts_subtree_child_count(entry.subtree);
    if (count == 0) continue;
    const uint32_t above = ts_subtree_visible(entry.subtree) ? 0 : entry.hidden_above + 1;
    const Subtree *children = ts_subtree_children(entry.subtree);
    for (uint32_t i = 0; i < count; i++) {
      WalkEntry child = {children[i], above};
      array_push(&stack, child);
    }
  }
  array_delete(&stack);
  return steps;
}
