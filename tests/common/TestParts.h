#pragma once
// The station's parts for a tagging screen in a test, built as the application builds them
// after a login: over the connection holder of the moment (Dm_Grd, with its configuration's
// offline choice), for the test's operator, on the test's date.
#include "db/Dm_F.h"
#include "tests/common/TestOperator.h"
#include "ui/StationParts.h"

#include <QDate>

inline ui::StationParts TestParts(const QDate& workDate, const tagging::Operator& oper = TestOperator)
{
    return ui::MakeStationParts(Dm_Grd, oper, workDate);
}
