#pragma once
// The boundary of every event handler: an error that the handler does not catch itself is
// shown by the general error display, and the station keeps running.
#include "tagging/Messages.h"

#include <exception>
#include <utility>

template <typename F>
void Guarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        msg::ShowError(e);
    } catch (...) {
        msg::ShowError(QStringLiteral("알 수 없는 오류가 발생했습니다"));
    }
}
