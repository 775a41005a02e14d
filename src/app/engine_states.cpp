#include "app/app_state.hpp"
#include "engine/baseline.hpp"
#include "engine/criteria.hpp"

BaselineState baseline_of(AppState& s) { return BaselineState{s.baseline_results, s.config, s.runtime}; }
CriteriaState criteria_of(AppState& s) { return CriteriaState{s.criteria_results, s.config}; }
