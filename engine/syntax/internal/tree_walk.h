// The walk a query cursor takes over a syntax tree (see WorkBudget).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>

extern "C" {

// On every node it enters (hidden ones included) a query cursor walks up to
// the nearest visible ancestor: the node's step plus the hidden nodes above
// it. Returns the sum over the tree's nodes, or a number above `limit` once
// the sum passes it (the count stops there, so a tree far over the limit
// costs no more than the limit to count). Every 65,536 nodes it asks
// `stop` (with `payload`), and ends when that says so.
std::uint64_t tarvel_tree_walk_steps(const TSTree* tree, std::uint64_t limit,
                                     bool (*stop)(void* payload), void* payload);
}
