#include "testpool/routes.hpp"

#include <httplib.h>

#include <exception>
#include <string>

namespace varnholt::testpool {

void install_routes(httplib::Server& server, PoolContext& context) {
    install_work_route(server, context);
    install_longpoll_route(server, context);
    install_submission_routes(server, context);
    install_heartbeat_route(server, context);
    install_control_routes(server, context);

    // Handlers report errors as values; this only catches what slips through
    // (allocation failure, a library throwing where it should not), so that
    // one bad request is answered instead of reaching the HTTP library.
    server.set_exception_handler([&context](const httplib::Request& request,
                                            httplib::Response& response,
                                            std::exception_ptr thrown) {
        std::string reason = "internal error";
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            reason += ": " + std::string(error.what());
        } catch (...) {
        }
        context.log.line("error: path=" + one_line(request.path) + " reason=" + one_line(reason));
        response.status = 400;
        response.set_content(reason, "text/plain");
    });
}

}  // namespace varnholt::testpool
