#include "main/app/pool_request_observer.hpp"

namespace varnholt {

RequestObserver timed_as(PoolRoute route, std::shared_ptr<PoolRequestTimes> times) {
    return [route, times = std::move(times)](const RequestEnd& end) {
        times->record(route, end.took, answer_class(end.status, end.whole));
    };
}

}  // namespace varnholt
