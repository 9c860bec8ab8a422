#include "web/page_socket.h"

#include <emscripten/emscripten.h>

namespace {

// Sockets live in a table of the page keyed by id; their events call the
// exported functions below. A socket that cannot even be created reports
// its closing on the next turn, never from inside open().
EM_JS(int, eco_socket_open, (const char* url), {
    var table = Module.ecoSockets || (Module.ecoSockets = {next: 1, open: {}});
    var id = table.next++;
    var closed = function () {
        if (!table.open[id]) return;
        delete table.open[id];
        Module.ccall('eco_socket_closed', null, ['number'], [id]);
    };
    try {
        // No address: the server that served the page, over TLS when the page was.
        var address = UTF8ToString(url) ||
            (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/hall';
        var socket = new WebSocket(address);
        table.open[id] = socket;
        socket.onopen = function () { Module.ccall('eco_socket_opened', null, ['number'], [id]); };
        socket.onmessage = function (event) {
            if (typeof event.data !== 'string') return;
            Module.ccall('eco_socket_message', null, ['number', 'string'], [id, event.data]);
        };
        socket.onerror = closed;
        socket.onclose = closed;
    } catch (error) {
        table.open[id] = true;
        setTimeout(closed, 0);
    }
    return id;
});

EM_JS(void, eco_socket_send, (int id, const char* text), {
    var socket = Module.ecoSockets && Module.ecoSockets.open[id];
    if (socket && socket.readyState === 1) socket.send(UTF8ToString(text));
});

EM_JS(void, eco_socket_close, (int id), {
    var socket = Module.ecoSockets && Module.ecoSockets.open[id];
    if (!socket) return;
    delete Module.ecoSockets.open[id];
    if (socket.close) socket.close(1000);
});

}  // namespace

int PageSocketPort::open(const std::string& url) { return eco_socket_open(url.c_str()); }
void PageSocketPort::send(int socket, const std::string& text) { eco_socket_send(socket, text.c_str()); }
void PageSocketPort::close(int socket) { eco_socket_close(socket); }

extern "C" {
EMSCRIPTEN_KEEPALIVE void eco_socket_opened(int socket) { SocketHallClient::socket_opened(socket); }
EMSCRIPTEN_KEEPALIVE void eco_socket_message(int socket, const char* text) {
    SocketHallClient::socket_message(socket, text);
}
EMSCRIPTEN_KEEPALIVE void eco_socket_closed(int socket) { SocketHallClient::socket_closed(socket); }
}
