// ecopista-hall: the multiplayer hall server. Listens on loopback unless told
// otherwise; logs one line per connection event to standard error.

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include <boost/asio.hpp>

#include "agones_client.h"
#include "hall_directory.h"
#include "hall_server.h"

namespace {

// Printed to standard output for --help and to standard error after an unknown option.
void usage(std::ostream& out) {
    out << "uso: ecopista-hall [--host DIRECCION] [--port PUERTO] [--ws-port PUERTO] [--web-root CARPETA]\n"
           "                     [--allow-origin URL]... [--trust-proxy DIRECCION]... [--max-connections N]\n"
           "                     [--max-per-address N] [--greet-timeout S] [--line-timeout S]\n"
           "                     [--ping-interval S] [--no-rate-limit] [--lanes N]\n"
           "                     [--halls N] [--hall-players N] [--agones]\n"
           "                     [--directory redis://HOST:PUERTO] [--server-id ID] [--server-name NOMBRE]\n"
           "                     [--public-tcp HOST:PUERTO] [--public-ws URL] [--drain-limit S]\n"
           "  --host             dirección en la que escuchar (por defecto 127.0.0.1)\n"
           "  --port             puerto TCP (por defecto 8766; 0 elige uno libre)\n"
           "  --ws-port          puerto WebSocket, que también sirve la edición web (por defecto 8767;\n"
           "                     0 elige uno libre)\n"
           "  --web-root         carpeta de la edición web (por defecto, la carpeta web junto al\n"
           "                     programa, o si no existe la de share/ecopista-hall/web en su prefijo;\n"
           "                     sin ninguna, las páginas responden 404)\n"
           "  --allow-origin     origen (p. ej. https://bolos.example) cuyas páginas pueden abrir el\n"
           "                     salón por WebSocket; se puede repetir. Sin ella, solo la página del\n"
           "                     propio servidor (http:// y el nombre con que se le ha llegado)\n"
           "  --trust-proxy      dirección de un proxy inverso de confianza: solo de él se toma la\n"
           "                     dirección del jugador de X-Forwarded-For; se puede repetir\n"
           "  --max-connections  jugadores conectados a la vez, por los dos puertos (por defecto 20000)\n"
           "  --max-per-address  conexiones desde una misma dirección, por los dos puertos (por\n"
           "                     defecto 16; 0 sin límite, solo para pruebas de carga en la propia máquina)\n"
           "  --greet-timeout    segundos para saludar antes de ser desconectado (por defecto 10)\n"
           "  --line-timeout     segundos que puede quedar una línea o un mensaje sin terminar (por\n"
           "                     defecto 10)\n"
           "  --ping-interval    segundos de silencio tras los que se envía un ping por WebSocket; quien\n"
           "                     calla el doble queda desconectado (por defecto 30)\n"
           "  --no-rate-limit    sin límite de mensajes por segundo y conexión (solo para pruebas\n"
           "                     de carga; nunca en un servidor abierto)\n"
           "  --lanes            número de carriles de cada salón (por defecto 6, en las columnas 10,\n"
           "                     15, 20, 25, 30 y 40; con otro número, columnas 10, 15, 20... de cinco\n"
           "                     en cinco; para pruebas de carga)\n"
           "  --halls            número de salones (por defecto 8)\n"
           "  --hall-players     jugadores que caben en cada salón (por defecto 60)\n"
           "  --directory        directorio de salones de una flota de servidores, en Redis (p. ej.\n"
           "                     redis://127.0.0.1:6379); sin él, el servidor trabaja solo\n"
           "  --server-id        nombre único del servidor en el directorio (por defecto, el nombre\n"
           "                     de la máquina y el puerto TCP)\n"
           "  --server-name      nombre que oyen los jugadores delante del salón (\"Madrid, Salón 2\")\n"
           "  --public-tcp       dirección HOST:PUERTO que se da al juego de escritorio para llegar\n"
           "                     aquí (por defecto, --host y --port)\n"
           "  --public-ws        URL WebSocket que se da a la página (por defecto ws://, --host y\n"
           "                     --ws-port)\n"
           "  --drain-limit      segundos que SIGTERM deja a las partidas en curso antes de cerrar\n"
           "                     (por defecto 30 con --directory, 0 sin él)\n"
           "  --agones           servidor de una flota de Agones: avisa al SDK (en\n"
           "                     localhost:$AGONES_SDK_HTTP_PORT, por defecto 9358) de que está listo,\n"
           "                     de su salud, de los jugadores conectados y de su parada\n";
}

// The whole text must be a base-10 number within [min, max]; errno catches overflow. "", "12a"
// and, for ports, "65536" are all refused. Leading spaces are accepted by strtol.
bool parse_number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// Accepts only values above 0 and up to a day. The !(v > 0.0) test also rejects NaN, and "inf"
// fails the upper bound. Zero is refused, which is why --drain-limit treats "0" itself.
bool parse_seconds(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0.0) || v > 86400.0) return false;
    out = v;
    return true;
}

}  // namespace

// Exits with 0 after --help or a normal stop, with 2 for a bad option or environment value, and
// with 1 when an exception escapes setup or the loop.
int main(int argc, char** argv) {
    hall::HallServerOptions options;
    bool web_root_given = false;
    // A negative value means no --drain-limit was given. It is resolved after parsing, once it is
    // known whether --directory was given.
    double drain_limit = -1.0;  // not given
    bool agones = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument by advancing i. A missing value calls std::exit(2) because
        // the lambda cannot return from main.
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
        } else if (arg == "--port" || arg == "--ws-port") {
            // Port 0 is allowed. The conditional picks which option field receives the value.
            if (!parse_number(value(), 0, 65535, n)) {
                std::cerr << "ecopista-hall: puerto no válido\n";
                return 2;
            }
            (arg == "--port" ? options.port : options.ws_port) = static_cast<std::uint16_t>(n);
        } else if (arg == "--web-root") {
            options.web_root = value();
            web_root_given = true;
        } else if (arg == "--allow-origin") {
            options.allowed_origins.push_back(value());
        } else if (arg == "--trust-proxy") {
            const char* text = value();
            boost::system::error_code ec;
            // The address is only validated here; the text is stored as it was given.
            boost::asio::ip::make_address(text, ec);
            if (ec) {
                std::cerr << "ecopista-hall: dirección no válida para --trust-proxy: " << text << "\n";
                return 2;
            }
            options.trusted_proxies.push_back(text);
        } else if (arg == "--max-per-address") {
            // Zero is allowed here, unlike --max-connections, whose minimum is 1.
            if (!parse_number(value(), 0, 1000000, n)) {
                std::cerr << "ecopista-hall: número de conexiones por dirección no válido\n";
                return 2;
            }
            options.limits.max_per_address = static_cast<std::size_t>(n);
        } else if (arg == "--max-connections") {
            if (!parse_number(value(), 1, 1000000, n)) {
                std::cerr << "ecopista-hall: número de conexiones no válido\n";
                return 2;
            }
            options.limits.max_connections = static_cast<std::size_t>(n);
        } else if (arg == "--greet-timeout" || arg == "--line-timeout" || arg == "--ping-interval") {
            // The reference picks the field. parse_seconds writes to it only when the value is
            // valid.
            double& target = arg == "--greet-timeout"   ? options.limits.greet_timeout
                             : arg == "--line-timeout" ? options.limits.line_timeout
                                                       : options.limits.ws_ping_interval;
            if (!parse_seconds(value(), target)) {
                std::cerr << "ecopista-hall: tiempo no válido para " << arg << "\n";
                return 2;
            }
        } else if (arg == "--lanes") {
            if (!parse_number(value(), 1, 10000, n)) {
                std::cerr << "ecopista-hall: número de carriles no válido\n";
                return 2;
            }
            // The count is replaced by the columns that lane_columns returns.
            options.lanes = hall::lane_columns(static_cast<int>(n));
        } else if (arg == "--halls") {
            if (!parse_number(value(), 1, 10000, n)) {
                std::cerr << "ecopista-hall: número de salones no válido\n";
                return 2;
            }
            options.halls = static_cast<std::size_t>(n);
        } else if (arg == "--hall-players") {
            if (!parse_number(value(), 1, 1000000, n)) {
                std::cerr << "ecopista-hall: número de jugadores por salón no válido\n";
                return 2;
            }
            options.hall_players = static_cast<std::size_t>(n);
        // ---- the fleet ----
        } else if (arg == "--directory") {
            // host and port are parsed only to check the URL form and are then discarded; the URL
            // text itself is kept.
            options.fleet.directory = value();
            std::string host;
            int port = 0;
            if (!hall::parse_redis_url(options.fleet.directory, host, port)) {
                std::cerr << "ecopista-hall: --directory espera redis://HOST:PUERTO\n";
                return 2;
            }
        } else if (arg == "--server-id") {
            options.fleet.server_id = value();
            // An empty id, or any character outside letters, digits and . : - _, is refused.
            if (options.fleet.server_id.empty() ||
                options.fleet.server_id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                          "0123456789.:-_") != std::string::npos) {
                std::cerr << "ecopista-hall: --server-id admite letras, cifras y . : - _\n";
                return 2;
            }
        } else if (arg == "--server-name") {
            options.fleet.server_name = value();
        } else if (arg == "--public-tcp") {
            options.fleet.public_tcp = value();
        } else if (arg == "--public-ws") {
            options.fleet.public_ws = value();
        } else if (arg == "--drain-limit") {
            const char* text = value();
            // Only the exact text "0" turns draining off. "0.0" goes to parse_seconds and is
            // refused as not positive.
            if (std::string(text) == "0") {
                drain_limit = 0.0;
            } else if (!parse_seconds(text, drain_limit)) {
                std::cerr << "ecopista-hall: tiempo no válido para --drain-limit\n";
                return 2;
            }
        } else if (arg == "--agones") {
            agones = true;
        } else if (arg == "--no-rate-limit") {
            // Setting both the rate and the burst to infinity means the per-connection limit never
            // holds a message back.
            options.limits.lines_per_second = std::numeric_limits<double>::infinity();
            options.limits.line_burst = std::numeric_limits<double>::infinity();
        } else {
            std::cerr << "ecopista-hall: opción desconocida: " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    if (!web_root_given) {
        // The web edition sits in a folder beside the program (a build or
        // install folder), or where the package puts it under the program's
        // prefix (/usr/share/ecopista-hall/web for /usr/sbin/ecopista-hall).
        std::error_code ec;
        // The program's own path comes from /proc/self/exe. If it cannot be read, web_root keeps
        // its default.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto beside = self.parent_path() / "web";
            const auto packaged = self.parent_path().parent_path() / "share" / "ecopista-hall" / "web";
            // The folder beside the program wins when it exists, and also when the packaged one is
            // missing too. For a program at /p/bin/x, this picks /p/bin/web unless only
            // /p/share/ecopista-hall/web exists.
            options.web_root = (std::filesystem::is_directory(beside, ec) || !std::filesystem::is_directory(packaged, ec)
                                    ? beside
                                    : packaged)
                                   .string();
        }
    }

    try {
        // The concurrency hint of 1 matches the single thread that calls run().
        boost::asio::io_context io(1);
        // Under Agones the SDK sidecar hears of the server's life and of who
        // is connected; without --agones nothing of it exists.
        std::unique_ptr<hall::AgonesClient> agones_client;
        if (agones) {
            hall::AgonesOptions agones_options;
            // An unset or unusable variable ends the program with 2 before anything listens.
            const auto sdk_port = hall::agones_port_from(std::getenv("AGONES_SDK_HTTP_PORT"));
            if (!sdk_port) {
                std::cerr << "ecopista-hall: AGONES_SDK_HTTP_PORT no es un puerto válido\n";
                return 2;
            }
            agones_options.port = *sdk_port;
            agones_client = std::make_unique<hall::AgonesClient>(io, agones_options, &std::cerr);
            // The sidecar's players list holds connection numbers: player
            // ids stay inside the server.
            options.hooks.ready = [&] { agones_client->ready(); };
            options.hooks.player_joined = [&](hall::ConnectionId id, const std::string&) {
                agones_client->player_joined(std::to_string(id));
            };
            options.hooks.player_left = [&](hall::ConnectionId id, const std::string&) {
                agones_client->player_left(std::to_string(id));
            };
        }
        hall::HallServer server(io, options, &std::cerr);
        // The first line names the TCP port alone: tests and scripts read
        // the port from its end.
        std::cerr << "ecopista-hall: listening on " << options.host << ":" << server.port() << std::endl;
        std::cerr << "ecopista-hall: websocket and web edition on " << options.host << ":" << server.ws_port()
                  << " (files from " << (options.web_root.empty() ? std::string("nowhere") : options.web_root) << ")"
                  << std::endl;
        // A stop (systemd's SIGTERM) tells every player first, and gives the
        // loop a moment to send it: well within the 2 s a stop may take.
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        boost::asio::steady_timer goodbye(io);
        // The counter is shared, so the two callbacks count down the same value. The 300 ms timer
        // and, under Agones, the sidecar's shutdown reply each call one_done once. The last call
        // stops the server, the client and the loop.
        auto stop_now = [&] {
            std::cerr << "ecopista-hall: stopping; " << server.connection_count() << " connections told" << std::endl;
            server.say_goodbye("El servidor se detiene. Vuelve a intentarlo más tarde.");
            // Under Agones the loop ends once the sidecar has heard of the
            // shutdown as well (or its patience, 1.5 s, has run out).
            auto waiting = std::make_shared<int>(agones_client ? 2 : 1);
            auto one_done = [&, waiting] {
                if (--*waiting > 0) return;
                server.stop();
                if (agones_client) agones_client->stop();
                io.stop();
            };
            if (agones_client) agones_client->shutdown(one_done);
            goodbye.expires_after(std::chrono::milliseconds(300));
            goodbye.async_wait([one_done](const boost::system::error_code&) { one_done(); });
        };
        // A member of a fleet drains on SIGTERM: it leaves the directory,
        // tells its players and lets shared games end within the limit. A
        // second signal, or SIGINT, stops it at once.
        if (drain_limit < 0) drain_limit = options.fleet.directory.empty() ? 0.0 : 30.0;
        // Keeps stop_now to a single run, whether the first caller is a second signal or the end
        // of the drain.
        bool stopping = false;
        // Held in a std::function so the handler can re-arm itself by name. A first SIGTERM while
        // drain_limit is above 0 and the server is not draining starts a drain and waits again.
        // For example, with --directory and no --drain-limit it drains for up to 30 s. SIGINT, or
        // a second SIGTERM, stops at once.
        std::function<void(const boost::system::error_code&, int)> on_signal =
            [&](const boost::system::error_code& ec, int number) {
                if (ec || stopping) return;
                if (number == SIGTERM && drain_limit > 0 && !server.draining()) {
                    server.drain("El servidor va a cerrar. Termina tu partida; no se pueden empezar partidas nuevas.",
                                 drain_limit, [&] {
                                     if (stopping) return;
                                     stopping = true;
                                     stop_now();
                                 });
                    signals.async_wait(on_signal);
                    return;
                }
                stopping = true;
                stop_now();
            };
        signals.async_wait(on_signal);
        // A player who vanishes mid-write must not kill the server.
        std::signal(SIGPIPE, SIG_IGN);
        // Returns once one_done calls io.stop().
        io.run();
    } catch (const std::exception& e) {
        // Any std::exception from building the server or from a handler run by the loop ends here
        // with exit code 1.
        std::cerr << "ecopista-hall: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
