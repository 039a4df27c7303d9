#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

// Work for the shared thread pool whose exceptions come back to the awaiting coroutine.
//
//     QFuture<Background::Outcome<QByteArray>> future = Background::run([...] { return ...; });
//     QByteArray result = Background::take(co_await future);
//
// A plain function on purpose: GCC 12 destroys the captures of a lambda twice when the lambda is
// a temporary argument of a coroutine inside a co_await expression.
namespace Background {

template<typename Result>
using Outcome = std::variant<Result, std::exception_ptr>;

template<typename Work>
QFuture<Outcome<std::invoke_result_t<Work>>> run(Work work)
{
    using Result = std::invoke_result_t<Work>;
    return QtConcurrent::run([work = std::move(work)]() -> Outcome<Result> {
        try {
            return work();
        } catch (...) {
            return std::current_exception();
        }
    });
}

// The result, or the work's exception thrown again with its own type.
template<typename Result>
Result take(Outcome<Result> outcome)
{
    if (auto *failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    return std::get<Result>(std::move(outcome));
}

} // namespace Background
