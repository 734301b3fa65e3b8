// A loopback stand-in for the call-centre server, for the browser tests of
// the agent screens: the REST routes the agent client uses, answered as a
// working agent's day (login "ana" of company "acme" on extension 2001), and
// the real-time WebSocket under /agente/. Tests read what the program sent,
// change a route's reply, push real-time messages and drop the socket.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { waitFor } from './wait.mjs';

function base64url(text) {
  return Buffer.from(text).toString('base64url');
}

export const WS_TOKEN = 'WS-TOKEN-77';
export const BEARER = `${base64url('{"alg":"none"}')}.${base64url('{"empresa":"acme","sub":"ana"}')}.c2ln`;

const json = (status, body) => ({ status, body: body === undefined ? '' : JSON.stringify(body) });

function defaultRoutes(sipDomain) {
  return {
    'POST /services/rest/login': json(200, { token: BEARER, nome: 'Ana', empresa: 'acme' }),
    'GET /services/rest/ramal/acme/2001': json(200, {
      numero: '2001', login: 'ana', senha: 's3cr3t-sip', sipDomain, webrtc: false, empresa: 'acme',
    }),
    'POST /services/rest/agente/associar': json(200, {}),
    'GET /services/rest/agente/connectarWS': json(200, { token_ws: WS_TOKEN }),
    'POST /services/rest/agente/desassociar': json(204),
    'GET /services/rest/agente/pausas': json(200, [{ uuid: '7', descricao: 'Almoço' }, { uuid: '9', descricao: 'Banheiro' }]),
    'GET /services/rest/agente/filas': json(200, [{ nome: 'vendas', descricao: 'Vendas' }, { nome: 'suporte' }]),
    'POST /services/rest/agente/pausar': json(204),
    'POST /services/rest/agente/despausar': json(204),
    'POST /services/rest/agente/historicoChamadas': json(200, []),
    'POST /services/rest/agente/historicoAtendimentos': json(200, { lista: [] }),
    'POST /services/rest/atendimento/inserir': json(200, { uuid: 'novo-1' }),
    'PUT /services/rest/atendimento/atualizar': json(200, { ok: true }),
  };
}

// One server frame: FIN set, unmasked, as a server sends.
function frame(opcode, payload) {
  const body = Buffer.from(payload);
  let head;
  if (body.length < 126) head = Buffer.from([0x80 | opcode, body.length]);
  else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}

// Reads the client's masked frames off `buffer`; answers pings, ends on close.
function readFrames(socket, state) {
  for (;;) {
    const b = state.buffer;
    if (b.length < 2) return;
    const opcode = b[0] & 0x0f;
    let length = b[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (b.length < 4) return;
      length = b.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      if (b.length < 10) return;
      length = Number(b.readBigUInt64BE(2));
      offset = 10;
    }
    const masked = (b[1] & 0x80) !== 0;
    const maskAt = offset;
    if (masked) offset += 4;
    if (b.length < offset + length) return;
    const payload = Buffer.from(b.subarray(offset, offset + length));
    if (masked) for (let i = 0; i < payload.length; i += 1) payload[i] ^= b[maskAt + (i % 4)];
    state.buffer = b.subarray(offset + length);
    if (opcode === 0x9) socket.write(frame(0xa, payload));
    else if (opcode === 0x8) {
      socket.end(frame(0x8, Buffer.alloc(0)));
      return;
    }
  }
}

export class FakeCallCentre {
  constructor({ sipDomain = '127.0.0.1' } = {}) {
    this.routes = defaultRoutes(sipDomain);
    this.requests = [];
    this.sockets = new Set();
    this.wsPaths = [];
    this.refuseWs = false;
    this.server = http.createServer((request, response) => this.#serve(request, response));
    this.server.on('upgrade', (request, socket) => this.#upgrade(request, socket));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // The requests that reached `route` ("METHOD /path"), bodies parsed.
  received(route) {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  waitFor(check, what, timeout = 15000) {
    return waitFor(check, what, timeout, { step: 50, who: 'call-centre fake' });
  }

  connected() {
    return this.sockets.size;
  }

  // A real-time message to every open socket.
  push(message) {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    for (const socket of this.sockets) socket.write(frame(0x1, text));
  }

  // Ends every open socket as a server going away would; with `refuse`, new
  // handshakes are turned down until allowed again.
  drop({ refuse = false } = {}) {
    this.refuseWs = refuse;
    for (const socket of this.sockets) socket.destroy();
    this.sockets.clear();
  }

  allow() {
    this.refuseWs = false;
  }

  #serve(request, response) {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      const path = decodeURI(request.url.split('?')[0]);
      this.requests.push({ method: request.method, path, rawPath: request.url, headers: request.headers, body });
      const reply = this.routes[`${request.method} ${path}`];
      if (!reply) {
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('not found');
        return;
      }
      const headers = reply.body ? { 'Content-Type': 'application/json' } : {};
      response.writeHead(reply.status, headers);
      response.end(reply.body);
    });
  }

  #upgrade(request, socket) {
    this.wsPaths.push(request.url);
    const key = request.headers['sec-websocket-key'];
    if (this.refuseWs || !request.url.startsWith('/agente/') || !key) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
      + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const state = { buffer: Buffer.alloc(0) };
    this.sockets.add(socket);
    socket.on('data', (chunk) => {
      state.buffer = Buffer.concat([state.buffer, chunk]);
      readFrames(socket, state);
    });
    const forget = () => this.sockets.delete(socket);
    socket.on('close', forget);
    socket.on('error', forget);
  }
}
