/* Wire format between the device shim and the controller emulator.
 *
 * Both ends use SOCK_SEQPACKET Unix sockets, so one packet is one message.
 * An emulated device is two connections: a control connection that carries
 * the open and every send synchronously (so the emulator can refuse a send the
 * way the driver would), and a data connection that carries only answers and
 * is the descriptor the program holds, so select/poll on it wait for answers. */
#ifndef KQT_EMULATOR_PROTOCOL_H
#define KQT_EMULATOR_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#define KQT_EMU_MAX_DATA 1024u
#define KQT_EMU_SOCKET_ENV "KQT_EMU_SOCKET"
#define KQT_EMU_TIMESCALE_ENV "KQT_EMU_TIMESCALE"
#define KQT_EMU_TIMEOUT_SCALE_ENV "KQT_EMU_TIMEOUT_SCALE"
#define KQT_EMU_TIMEOUT_REAL_UP_TO_ENV "KQT_EMU_TIMEOUT_REAL_UP_TO"
#define KQT_EMU_DEADLINE_AT_ENV "KQT_EMU_DEADLINE_AT"

enum kqt_emu_type {
  KQT_EMU_OPEN = 'O',        /* control conn: data = device path */
  KQT_EMU_OPEN_ACK = 'o',    /* status = errno (0 opened), msgid = device token */
  KQT_EMU_ATTACH = 'H',      /* data conn: msgid = device token */
  KQT_EMU_ATTACH_ACK = 'h',  /* status = errno */
  KQT_EMU_SEND = 'S',        /* control conn: netfn, cmd, msgid, data = request data */
  KQT_EMU_SEND_ACK = 's',    /* status = errno (0 accepted), owed = answers sent at once */
  KQT_EMU_ANSWER = 'A',      /* data conn: netfn, cmd, msgid, data = completion code + data */
  KQT_EMU_CONTROL = 'C',     /* any fresh conn: data = scenario lines to apply */
  KQT_EMU_CONTROL_ACK = 'c', /* status = 0 applied, else 1; data = error text */
  KQT_EMU_HELD = 'Q',        /* any fresh conn: what the controller holds */
  KQT_EMU_HELD_ACK = 'q'     /* data = one line per thing held (see Controller::held) */
};

struct kqt_emu_packet {
  uint8_t type;
  uint8_t netfn;
  uint8_t cmd;
  uint8_t owed; /* SEND_ACK: the answers the data connection gets right after it (0 when the
                 * answer is dropped, held back or delayed) */
  int32_t status;
  int64_t msgid;
  uint32_t length; /* bytes used in data */
  uint8_t data[KQT_EMU_MAX_DATA];
};

#define KQT_EMU_HEADER_SIZE offsetof(struct kqt_emu_packet, data)

#endif
