// health/evaluation/: a report judged against the thresholds and the services a server should run; start here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "health/evaluation/expected_services.h"
#include "records/evaluation.h"
#include "records/health_report.h"
#include "records/settings.h"

namespace corvane {

// Judges a report against the thresholds and the expected services: findings in a fixed order,
// the overall status and a one-line summary. Pure; the same input always gives the same result.
Evaluation evaluate_health(const HealthReport& report, const Thresholds& thresholds,
                           std::span<const ServiceExpectation> expected);

// One percentage against its warning and critical limits; an ok rule carries the warning limit.
RuleResult threshold_rule(std::string_view metric, std::string_view label, std::string_view suffix, double value,
                          double warning, double critical);

// The evaluation of an attempt that produced no report: its status, the message as summary and
// one critical rule named after the failure kind.
Evaluation failed_check_evaluation(HealthStatus status, std::string_view kind, std::string_view message);

}  // namespace corvane
