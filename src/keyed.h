// SPDX-License-Identifier: MIT
// Tables looked up by an enum: every row names its key, so that the
// compiler checks that row k is the row of key k, one row a key, and a
// reordered enum cannot send a key to another key's row.
#pragma once

#include <cstddef>

// A row: its key, and what the table holds for it.
template <typename Key, typename Value>
struct Keyed {
    Key key;
    Value value;
};

// keys: the number of keys, one past the last; each table's check names it.
template <typename Row, size_t N>
constexpr bool RowsInKeyOrder(const Row (&rows)[N], size_t keys)
{
    if (N != keys)
        return false;
    for (size_t at = 0; at < N; at++)
        if (size_t(rows[at].key) != at)
            return false;
    return true;
}
