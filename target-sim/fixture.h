#pragma once
// A test fixture's wiring: which board input each of the adapter's control lines drives.

#include "target_sim.h"

namespace targetsim::detail {

// The level of `line` among the two control lines.
inline bool LevelOf(ControlLine line, bool dtr, bool rts) {
    return line == ControlLine::Dtr ? dtr : line == ControlLine::Rts ? rts : false;
}

// Whether the board input wired to `f` is active with the lines at these levels.
inline bool Active(const FixtureLine& f, bool dtr, bool rts) {
    return f.line != ControlLine::None && LevelOf(f.line, dtr, rts) != f.activeLow;
}

// The level a line rests at so that what it drives is inactive (and the board runs).
inline bool IdleLevel(const Fixture& fixture, ControlLine line) {
    for (const FixtureLine& f : {fixture.reset, fixture.bootPin})
        if (f.line == line) return f.activeLow;
    return false;
}

inline const char* NameOf(ControlLine line) {
    return line == ControlLine::Dtr ? "DTR" : line == ControlLine::Rts ? "RTS" : "none";
}

}  // namespace targetsim::detail
