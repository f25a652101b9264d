// The plain search, move by move as first written: the oracle that the fast
// search must agree with on every tour and every step count.
#pragma once

void literal_knight_move(int depth);
