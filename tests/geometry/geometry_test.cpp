// The board's set operations against the move table they stand in for.
#include <gtest/gtest.h>

#include <random>

#include "geometry/geometry.h"

namespace {

field_set targets_one_by_one(field_set fields)
{
    field_set targets = 0;
    for (; fields; fields &= fields - 1) targets |= MOVES[std::countr_zero(fields)].targets;
    return targets;
}

// Fields of `region` reached from `start` move by move, with the move table.
field_set reached_one_by_one(int start, field_set region)
{
    field_set reached = bit_of(start);
    field_set todo = reached;
    while (todo) {
        const int field = std::countr_zero(todo);
        todo &= ~bit_of(field);
        const field_set next = MOVES[field].targets & region & ~reached;
        reached |= next;
        todo |= next;
    }
    return reached;
}

}  // namespace

// Every field alone (the edges and corners, where a shifted set would wrap
// to the next letter or run off the board), then random sets of each density.
TEST(Geometry, KnightTargetsOfASetAreTheMovesOfItsFields)
{
    for (int field = 0; field < FIELD_COUNT; ++field)
        EXPECT_EQ(knight_targets(bit_of(field)), MOVES[field].targets) << "field " << field;
    EXPECT_EQ(knight_targets(0), field_set{0});
    EXPECT_EQ(knight_targets(ALL_FIELDS), ALL_FIELDS);
    std::mt19937_64 random(49);
    for (int i = 0; i < 3000; ++i) {
        field_set fields = random() & ALL_FIELDS;
        for (int thin = i % 4; thin > 0; --thin) fields &= random();
        EXPECT_EQ(knight_targets(fields), targets_one_by_one(fields)) << std::hex << fields;
    }
}

TEST(Geometry, ConnectedFieldsAreThoseReachedMoveByMove)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        const int start = static_cast<int>(random() % FIELD_COUNT);
        field_set region = random() & ALL_FIELDS;
        if (i % 2) region |= random() & ALL_FIELDS;  // denser, mostly one part
        region |= bit_of(start);
        EXPECT_EQ(connected_fields(bit_of(start), region, region), reached_one_by_one(start, region))
            << std::hex << region << " from " << std::dec << start;
    }
}
