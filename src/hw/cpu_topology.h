// Which physical core a logical processor belongs to. The processor node's
// core count and the monitor bar's grouping of its per-processor bars both
// use this one rule, so the two never disagree.
#pragma once

#include <functional>
#include <string>

namespace hw {

// The key of the physical core of one processor. `read(name)` gives the
// trimmed text of the file `name` in the processor's topology folder ("" when
// missing); it is asked only for the files the rule needs, in this order:
// the processor's own list of hardware threads ("core_cpus_list", else the
// older "thread_siblings_list"), and only when neither exists the package and
// core id. core_id alone restarts per die or cluster on many machines, so two
// real cores would share a key. Processors with equal keys share a core; ""
// when the folder says nothing.
std::string physical_core_key(const std::function<std::string(const char* name)>& read);

}  // namespace hw
