// The walk a query cursor takes over a syntax tree (see WorkBudget).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>

extern "C" {

// On every node it enters (hidden ones included) a query cursor walks up to
// the nearest visible ancestor, and on a visible one it also looks through
// the later siblings for a named one: over a node with many anonymous
// children (the brackets error recovery gathers under one error node) that
// look grows with the square of their number. Returns those steps summed
// over the tree's nodes, or a number above `limit` once
// the sum passes it (the count stops there, so a tree far over the limit
// costs no more than the limit to count). Every 65,536 nodes it asks
// `stop` (with `payload`), and ends when that says so.
std::uint64_t tarvel_tree_walk_steps(const TSTree* tree, std::uint64_t limit,
                                     bool (*stop)(void* payload), void* payload);
}
