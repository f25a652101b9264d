// Runs whose every tour and step count are known.
#pragma once

#include <vector>

// One search from `start` that stops after `wanted` tours. `tours` and `steps_at_reports` run in
// parallel, one entry per tour in the order found.
struct known_run {
    const char* start;
    int wanted;
    std::vector<const char*> tours;  // fields in order, "a1 b3 ..."
    // Counts from the start of the run, not from the previous tour; whole numbers this small are
    // exact in a double, so tests compare them with ==.
    std::vector<double> steps_at_reports;
    // 49 more than the last report, as leaving each field of the last tour counts one step: 37587
    // + 49 = 37636.
    double final_steps;
};

// The two runs from a1 share their first tour and its count: wanting more tours changes nothing
// before the stop.
inline const std::vector<known_run> KNOWN_RUNS = {
    {"g1",
     1,
     {"g1 e2 f4 g6 e5 f7 g5 f3 e1 g2 e3 f5 g7 e6 d4 c2 a1 b3 c5 d7 f6 g4 f2 d1 b2 c4 a3 b1 d2 f1 g3 e4 d6 b7 a5 "
      "c6 e7 d5 b6 a4 c3 a2 c1 d3 b4 a6 c7 b5 a7"},
     {37587},
     37636},
    {"a1",
     1,
     {"a1 b3 c5 d7 f6 g4 f2 d1 e3 f5 g7 e6 g5 f3 g1 e2 f4 g2 e1 c2 d4 b5 c7 a6 b4 d5 b6 a4 b2 d3 c1 a2 c3 e4 g3 "
      "f1 d2 b1 a3 c4 a5 b7 d6 f7 e5 g6 e7 c6 a7"},
     {14302309},
     14302358},
    {"a1",
     3,
     {"a1 b3 c5 d7 f6 g4 f2 d1 e3 f5 g7 e6 g5 f3 g1 e2 f4 g2 e1 c2 d4 b5 c7 a6 b4 d5 b6 a4 b2 d3 c1 a2 c3 e4 g3 "
      "f1 d2 b1 a3 c4 a5 b7 d6 f7 e5 g6 e7 c6 a7",
      "a1 b3 c5 d7 f6 g4 f2 d1 e3 f5 g7 e6 g5 f3 g1 e2 f4 g2 e1 c2 d4 b5 c7 a6 b4 d3 c1 a2 c3 e4 g3 f1 d2 b1 a3 "
      "c4 b2 a4 b6 d5 e7 g6 e5 f7 d6 b7 a5 c6 a7",
      "a1 b3 c5 d7 f6 g4 f2 d1 e3 f5 g7 e6 g5 f3 g1 e2 f4 g2 e1 c2 d4 b5 c7 a6 b4 a2 c1 d3 b2 c4 a3 b1 d2 f1 g3 "
      "e4 c3 a4 b6 d5 e7 g6 e5 f7 d6 b7 a5 c6 a7"},
     {14302309, 14319413, 14376785},
     14376834},
    {"g7",
     2,
     {"g7 f5 g3 f1 d2 e4 f6 g4 f2 d1 e3 g2 e1 f3 g5 e6 f4 g6 e5 f7 d6 c4 b2 d3 c1 a2 b4 a6 c7 d5 e7 c6 a7 b5 a3 "
      "b1 c3 a4 b6 d7 c5 b7 a5 b3 a1 c2 d4 e2 g1",
      "g7 f5 g3 f1 d2 e4 f6 g4 f2 d1 e3 g2 e1 f3 g5 e6 f4 g6 e5 f7 d6 c4 b2 a4 b6 d7 c5 b7 a5 b3 a1 c2 a3 b1 c3 "
      "a2 c1 d3 b4 a6 c7 d5 e7 c6 a7 b5 d4 e2 g1"},
     {265983, 1499253},
     1499302},
};
