#pragma once
// The operator every test logs in as, where the workflow or a screen writes in someone's name.
#include "tagging/Workflow.h"

inline const tagging::Operator TestOperator{QStringLiteral("1001"), QStringLiteral("김작업")};
