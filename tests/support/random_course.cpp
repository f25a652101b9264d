/*
 * Walks a knight at random over a bit set of free fields until just the wanted number is left;
 * walks that get stuck are thrown away and begun again from a new random start.
 */
#include "support/random_course.h"

#include "geometry/geometry.h"

bool random_course(std::mt19937& random, int start, int left, course_end& out)
{
    int field = start;
    field_set free = ALL_FIELDS & ~bit_of(start);
    while (field_count(free) > left) {
        int choice = -1, fewest = 99;
        for (field_set n = MOVES[field].targets & free; n; n &= n - 1) {
            const int target = std::countr_zero(n);
            // Each onward move weighs 4 against a random 0 to 5: two onward moves score 8 to 13,
            // three score 12 to 17, four 16 to 21. Counts one apart can thus change places, counts
            // two apart cannot.
            const int onward = field_count(MOVES[target].targets & free) * 4 + static_cast<int>(random() % 6);
            if (onward < fewest) fewest = onward, choice = target;
        }
        if (choice < 0) return false;
        field = choice;
        free &= ~bit_of(field);
    }
    out = {field, free};
    return true;
}

course_end random_cut_course(std::mt19937& random, int left)
{
    course_end end;
    for (;;) {
        const int start = static_cast<int>(random() % FIELD_COUNT);
        if (random_course(random, start, left, end)) return end;
    }
}
