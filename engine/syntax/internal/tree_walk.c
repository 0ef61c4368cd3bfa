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

// Whether the cursor's look for a later named sibling ends at this one: a
// named visible node, or a hidden one with named children.
static bool ends_sibling_scan(Subtree sibling) {
  if (ts_subtree_visible(sibling)) return ts_subtree_named(sibling);
  return ts_subtree_child_count(sibling) > 0 && ts_subtree_visible_child_count(sibling) > 0 &&
         sibling.ptr->named_child_count > 0;
}

uint64_t tarvel_tree_walk_steps(const TSTree *tree, uint64_t limit, bool (*stop)(void *),
                                void *payload) {
  Array(WalkEntry) stack = array_new();
  WalkEntry root = {tree->root, 0};
  array_push(&stack, root);
  uint64_t steps = 1;
  uint32_t until_asked = 0;
  while (stack.size > 0 && steps <= limit) {
    if (until_asked-- == 0) {
      if (stop(payload)) break;
      until_asked = 65535;
    }
    const WalkEntry entry = array_pop(&stack);
    const uint32_t count = ts_subtree_child_count(entry.subtree);
    if (count == 0) continue;
    const uint32_t above = ts_subtree_visible(entry.subtree) ? 0 : entry.hidden_above + 1;
    const Subtree *children = ts_subtree_children(entry.subtree);
    // Each child costs its step, the walk up through the hidden nodes above
    // it and, when visible, the look through its later siblings for a named
    // one: from the last child back, `scan_end` is where that look stops.
    uint32_t scan_end = count;
    for (uint32_t i = count; i-- > 0;) {
      const Subtree child = children[i];
      steps += (uint64_t)above + 1;
      if (ts_subtree_visible(child)) {
        steps += (scan_end < count ? scan_end : count - 1) - i;
      }
      if (ends_sibling_scan(child)) scan_end = i;
      WalkEntry next = {child, above};
      array_push(&stack, next);
    }
  }
  array_delete(&stack);
  return steps;
}
