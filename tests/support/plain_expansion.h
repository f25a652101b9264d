// The frontier counter's expansion of a record as first written: the codes
// spread out one byte a slot, each choice of moves back made on a copy and
// the stored key rebuilt slot by slot. The reference that the fast expansion
// must agree with, record for record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frontier_count/frontier_record.h"
#include "geometry/geometry.h"

// The field named like "a1".
inline int field_at(const char* name) { return field_index(name[0] - 'a' + 1, name[1] - '0'); }

// A record as its 14 nibbles, for failure messages.
std::string record_hex(record_key key);

// The same contract as expand_record: the records that `key` becomes through
// step s of the plan into `out` (at most MOST_OUTPUTS), the courses (or
// tours) it completes there into `completed`; returns how many went out.
int plain_expand_record(const count_plan& plan, int s, bool tours, record_key key, record_key* out, int& completed);

// Real records of the plan's layers: layer s holds records found before step
// s, by the plain expansion from the empty record, each layer's distinct
// records cut at random to at most `most` (in random order) before the next
// step is taken. Layers 0 .. last.
std::vector<std::vector<record_key>> sampled_layers(const count_plan& plan, bool tours, int last, std::size_t most,
                                                    std::uint32_t seed);

// A well-formed record over the stored slots in use before the step, at
// random: each slot without a move, inside a piece or an end; ends paired,
// or ends gone, up to three of those (more than a real record has).
record_key random_record(const plan_step& step, std::mt19937& random);
