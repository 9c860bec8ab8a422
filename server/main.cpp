// ecopista-hall: the multiplayer hall server. Listens on loopback unless told
// otherwise; logs one line per connection event to standard error.

#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include <boost/asio.hpp>

#include "hall_server.h"

namespace {

void usage(std::ostream& out) {
    out << "uso: ecopista-hall [--host DIRECCION] [--port PUERTO] [--max-connections N]\n"
           "                     [--greet-timeout S] [--line-timeout S] [--no-rate-limit] [--lanes N]\n"
           "  --host             dirección en la que escuchar (por defecto 127.0.0.1)\n"
           "  --port             puerto TCP (por defecto 8766; 0 elige uno libre)\n"
           "  --max-connections  jugadores conectados a la vez (por defecto 20000)\n"
           "  --greet-timeout    segundos para saludar antes de ser desconectado (por defecto 10)\n"
           "  --line-timeout     segundos que puede quedar una línea sin terminar (por defecto 10)\n"
           "  --no-rate-limit    sin límite de mensajes por segundo y conexión (solo para pruebas\n"
           "                     de carga; nunca en un servidor abierto)\n"
           "  --lanes            número de carriles del salón (por defecto 6, en las columnas 10, 15,\n"
           "                     20, 25, 30 y 40; con otro número, columnas 10, 15, 20... de cinco en\n"
           "                     cinco; para pruebas de carga)\n";
}

bool parse_number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

bool parse_seconds(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0.0) || v > 86400.0) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    hall::HallServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "ecopista-hall: falta el valor de " << arg << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            if (!parse_number(value(), 0, 65535, n)) {
                std::cerr << "ecopista-hall: puerto no válido\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--max-connections") {
            if (!parse_number(value(), 1, 1000000, n)) {
                std::cerr << "ecopista-hall: número de conexiones no válido\n";
                return 2;
            }
            options.max_connections = static_cast<std::size_t>(n);
        } else if (arg == "--greet-timeout" || arg == "--line-timeout") {
            double& target = arg == "--greet-timeout" ? options.limits.greet_timeout : options.limits.line_timeout;
            if (!parse_seconds(value(), target)) {
                std::cerr << "ecopista-hall: tiempo no válido para " << arg << "\n";
                return 2;
            }
        } else if (arg == "--lanes") {
            if (!parse_number(value(), 1, 10000, n)) {
                std::cerr << "ecopista-hall: número de carriles no válido\n";
                return 2;
            }
            options.lanes = hall::lane_columns(static_cast<int>(n));
        } else if (arg == "--no-rate-limit") {
            options.limits.lines_per_second = std::numeric_limits<double>::infinity();
            options.limits.line_burst = std::numeric_limits<double>::infinity();
        } else {
            std::cerr << "ecopista-hall: opción desconocida: " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    try {
        boost::asio::io_context io(1);
        hall::HallServer server(io, options, &std::cerr);
        std::cerr << "ecopista-hall: listening on " << options.host << ":" << server.port() << std::endl;
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code&, int) {
            server.stop();
            io.stop();
        });
        // A player who vanishes mid-write must not kill the server.
        std::signal(SIGPIPE, SIG_IGN);
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "ecopista-hall: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
