/*
 * linkemu — userspace layer-2 link emulator for the Kestrovan network lab.
 *
 * One process per link. It owns a TAP device in each of two network
 * namespaces and forwards Ethernet frames between them, applying per
 * direction: propagation delay, jitter (never reordering), random or bursty
 * (Gilbert) loss, a token-bucket rate and a finite bottleneck queue. Working
 * at layer 2 lets ARP, mDNS and SSDP cross it, so it can stand in for a
 * Wi-Fi hop. The kernel here has no netem, hence this program.
 *
 *   linkemu serve --name N --a NS:IFNAME --b NS:IFNAME --ctl SOCKPATH [--set PARAMS]
 *   linkemu ctl SOCKPATH "set delay=20ms,up.loss=1%"   (or "get", "reset")
 *
 * Direction "up" is a->b, "down" is b->a. A parameter without a prefix sets
 * both. See docs/lab.md for the parameter list and the timing model.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <math.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define VNET_HDR 10                       /* struct virtio_net_hdr */
#define MAX_FRAME (VNET_HDR + 65536 + 64) /* a GSO super-frame plus slack */
#define ARENA_BYTES (64u << 20)           /* per direction; ~0.5 s at 1 Gbit/s */
#define QCAP (1u << 17)                   /* frame slots per direction */
#define READ_BATCH 64

struct params {
    int64_t delay_ns;
    int64_t jitter_ns;
    double loss;      /* long-run fraction lost */
    double burst;     /* mean loss-run length in frames; <=1 means independent */
    uint64_t rate_bps;/* 0 = unlimited; counts Ethernet header+payload like htb */
    uint32_t qlim_pkts;  /* bottleneck queue limit; used when qlim_bytes == 0 */
    uint64_t qlim_bytes;
};

struct frame {
    uint32_t off, len;   /* len includes the vnet header */
    int64_t tx_end;      /* when the bottleneck finished sending it */
    int64_t release;     /* when it leaves the link */
};

struct stats {
    uint64_t rx_pkts, rx_bytes, tx_pkts, tx_bytes;
    uint64_t drop_loss, drop_queue, drop_full, write_err;
    int64_t late_sum_ns, late_max_ns; /* how far past its release time a frame left */
};

struct dir {
    const char *name;
    int in_fd, out_fd;
    struct params p;
    uint8_t *arena;
    uint32_t tail_off;
    struct frame *q;
    uint32_t qhead, qtail, qser; /* qser: first frame still in the bottleneck */
    uint32_t backlog_pkts;
    uint64_t backlog_bytes;
    int64_t last_tx_end, last_release;
    int ge_bad;
    struct stats s;
};

static volatile sig_atomic_t g_stop;
static uint64_t g_rng = 0x9e3779b97f4a7c15ull;
static int64_t g_spin_ns = 50000;
static int g_offload_mode = -1; /* -1 auto, 0 off, 1 on */
static int g_offload_on = -1;
static int g_tap_fd[2];

static void die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("linkemu: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* splitmix64: fast, good enough for loss and jitter draws */
static double rnd01(void)
{
    uint64_t z = (g_rng += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (double)(z >> 11) * (1.0 / 9007199254740992.0);
}

static void default_params(struct params *p)
{
    memset(p, 0, sizeof *p);
    p->qlim_pkts = 1000; /* Linux's default txqueuelen */
}

/* ---------- parameter parsing ---------- */

static int parse_time(const char *v, int64_t *out)
{
    char *end;
    double x = strtod(v, &end);
    if (end == v || x < 0) return -1;
    double mul = 1e6; /* bare numbers are milliseconds */
    if (!strcmp(end, "ns")) mul = 1;
    else if (!strcmp(end, "us")) mul = 1e3;
    else if (!strcmp(end, "ms") || !*end) mul = 1e6;
    else if (!strcmp(end, "s")) mul = 1e9;
    else return -1;
    *out = (int64_t)llround(x * mul);
    return 0;
}

static int parse_frac(const char *v, double *out)
{
    char *end;
    double x = strtod(v, &end);
    if (end == v) return -1;
    if (!strcmp(end, "%")) x /= 100.0;
    else if (*end) return -1;
    if (x < 0 || x > 1) return -1; /* 100 % is a cut line */
    *out = x;
    return 0;
}

static int parse_rate(const char *v, uint64_t *out)
{
    char *end;
    double x = strtod(v, &end);
    if (end == v || x < 0) return -1;
    double mul;
    if (!*end || !strcmp(end, "bit")) mul = 1;
    else if (!strcasecmp(end, "kbit") || !strcasecmp(end, "k")) mul = 1e3;
    else if (!strcasecmp(end, "mbit") || !strcasecmp(end, "m")) mul = 1e6;
    else if (!strcasecmp(end, "gbit") || !strcasecmp(end, "g")) mul = 1e9;
    else return -1;
    *out = (uint64_t)llround(x * mul);
    return 0;
}

static int parse_queue(const char *v, struct params *p)
{
    char *end;
    double x = strtod(v, &end);
    if (end == v || x < 1) return -1;
    if (!*end || !strcmp(end, "p")) {
        p->qlim_pkts = (uint32_t)x;
        p->qlim_bytes = 0;
        return 0;
    }
    double mul;
    if (!strcmp(end, "b")) mul = 1;
    else if (!strcasecmp(end, "kb")) mul = 1e3;
    else if (!strcasecmp(end, "mb")) mul = 1e6;
    else return -1;
    p->qlim_bytes = (uint64_t)llround(x * mul);
    return 0;
}

/* Applies "k=v,k=v" to the two directions. On error leaves both untouched
 * and writes a message to err. */
static int apply_params(struct dir *d, const char *spec, char *err, size_t errlen)
{
    struct params np[2] = {d[0].p, d[1].p};
    char *copy = strdup(spec), *save = NULL;
    int rc = 0;
    for (char *tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(NULL, ", \t\n", &save)) {
        char *eq = strchr(tok, '=');
        if (!eq) { snprintf(err, errlen, "expected key=value: %s", tok); rc = -1; break; }
        *eq = 0;
        const char *key = tok, *val = eq + 1;
        int which = 3; /* bit 0 up, bit 1 down */
        if (!strncmp(key, "up.", 3)) { which = 1; key += 3; }
        else if (!strncmp(key, "down.", 5)) { which = 2; key += 5; }
        if (which == 3 && !strcmp(key, "seed")) { g_rng = strtoull(val, NULL, 0); continue; }
        if (which == 3 && !strcmp(key, "spin")) {
            if (parse_time(val, &g_spin_ns)) { rc = -1; snprintf(err, errlen, "bad spin: %s", val); break; }
            continue;
        }
        if (which == 3 && !strcmp(key, "offload")) {
            if (!strcmp(val, "auto")) g_offload_mode = -1;
            else if (!strcmp(val, "on")) g_offload_mode = 1;
            else if (!strcmp(val, "off")) g_offload_mode = 0;
            else { rc = -1; snprintf(err, errlen, "offload is auto|on|off"); break; }
            continue;
        }
        for (int i = 0; i < 2 && rc == 0; i++) {
            if (!(which & (1 << i))) continue;
            struct params *p = &np[i];
            int bad = 0;
            if (!strcmp(key, "delay")) bad = parse_time(val, &p->delay_ns);
            else if (!strcmp(key, "jitter")) bad = parse_time(val, &p->jitter_ns);
            else if (!strcmp(key, "loss")) bad = parse_frac(val, &p->loss);
            else if (!strcmp(key, "burst")) { char *e; p->burst = strtod(val, &e); bad = (e == val || *e || p->burst < 0); }
            else if (!strcmp(key, "rate")) bad = parse_rate(val, &p->rate_bps);
            else if (!strcmp(key, "queue")) bad = parse_queue(val, p);
            else { snprintf(err, errlen, "unknown key: %s", key); rc = -1; break; }
            if (bad) { snprintf(err, errlen, "bad value for %s: %s", key, val); rc = -1; }
        }
        if (rc) break;
    }
    free(copy);
    if (rc == 0) {
        d[0].p = np[0];
        d[1].p = np[1];
    }
    return rc;
}

static int fmt_params(char *buf, size_t len, const struct dir *d)
{
    const struct params *p = &d->p;
    char q[48];
    if (p->qlim_bytes) snprintf(q, sizeof q, "%" PRIu64 "b", p->qlim_bytes);
    else snprintf(q, sizeof q, "%" PRIu32 "p", p->qlim_pkts);
    return snprintf(buf, len,
        "%s delay=%.3fms jitter=%.3fms loss=%.3f%% burst=%.2f rate=%.3fmbit queue=%s"
        " | rx=%" PRIu64 " tx=%" PRIu64 " txbytes=%" PRIu64 " drop_loss=%" PRIu64
         " drop_queue=%" PRIu64 " drop_full=%" PRIu64 " write_err=%" PRIu64 " backlog=%" PRIu32
        " late_avg=%.1fus late_max=%.1fus\n",
        d->name, p->delay_ns / 1e6, p->jitter_ns / 1e6, p->loss * 100, p->burst,
        p->rate_bps / 1e6, q, d->s.rx_pkts, d->s.tx_pkts, d->s.tx_bytes, d->s.drop_loss,
        d->s.drop_queue, d->s.drop_full, d->s.write_err, d->backlog_pkts,
        d->s.tx_pkts ? d->s.late_sum_ns / 1e3 / (double)d->s.tx_pkts : 0.0, d->s.late_max_ns / 1e3);
}

/* GSO super-frames make the link fast but turn one loss into dozens and make
 * the rate limiter bursty, so segmentation offload is only offered to the
 * kernel while neither direction shapes or drops. */
static void update_offload(const struct dir *d)
{
    int want = g_offload_mode;
    if (want < 0)
        want = !(d[0].p.rate_bps || d[1].p.rate_bps || d[0].p.loss > 0 || d[1].p.loss > 0);
    if (want == g_offload_on) return;
    unsigned flags = want ? (TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN) : 0;
    for (int i = 0; i < 2; i++)
        if (ioctl(g_tap_fd[i], TUNSETOFFLOAD, flags) < 0)
            fprintf(stderr, "linkemu: TUNSETOFFLOAD: %s\n", strerror(errno));
    g_offload_on = want;
}

/* ---------- the queue ---------- */

static int qempty(const struct dir *d) { return d->qhead == d->qtail; }
static uint32_t qlen(const struct dir *d) { return d->qtail - d->qhead; }

/* Frames stay in arrival order, so the payload store is a FIFO byte ring;
 * returns where the next frame can be read to, or NULL when full. */
static uint8_t *arena_slot(struct dir *d)
{
    if (qlen(d) >= QCAP - 1) return NULL;
    if (qempty(d)) { d->tail_off = 0; return d->arena; }
    uint32_t head = d->q[d->qhead % QCAP].off;
    if (d->tail_off >= head) {
        if (ARENA_BYTES - d->tail_off >= MAX_FRAME) return d->arena + d->tail_off;
        if (head > MAX_FRAME) { d->tail_off = 0; return d->arena; }
        return NULL;
    }
    if (head - d->tail_off > MAX_FRAME) return d->arena + d->tail_off;
    return NULL;
}

static int lose(struct dir *d)
{
    const struct params *p = &d->p;
    if (p->loss <= 0) return 0;
    if (p->loss >= 1) return 1; /* the Gilbert rates below divide by 1 - loss */
    if (p->burst <= 1.0) return rnd01() < p->loss;
    /* Gilbert model: every frame in the bad state is lost; mean bad run =
     * burst, long-run fraction in bad = loss. */
    double r = 1.0 / p->burst;
    double g = p->loss * r / (1.0 - p->loss);
    if (d->ge_bad) { if (rnd01() < r) d->ge_bad = 0; }
    else if (rnd01() < g) d->ge_bad = 1;
    return d->ge_bad;
}

static void advance_bottleneck(struct dir *d, int64_t now)
{
    while (d->qser != d->qtail && d->q[d->qser % QCAP].tx_end <= now) {
        d->backlog_pkts--;
        d->backlog_bytes -= d->q[d->qser % QCAP].len - VNET_HDR;
        d->qser++;
    }
}

static void on_frame(struct dir *d, uint8_t *buf, uint32_t len, int64_t now)
{
    uint32_t wire = len > VNET_HDR ? len - VNET_HDR : 0;
    d->s.rx_pkts++;
    d->s.rx_bytes += wire;
    if (lose(d)) { d->s.drop_loss++; return; }
    int64_t tx_end = now;
    advance_bottleneck(d, now);
    if (d->p.rate_bps) {
        if (d->p.qlim_bytes ? d->backlog_bytes + wire > d->p.qlim_bytes
                            : d->backlog_pkts + 1 > d->p.qlim_pkts) {
            d->s.drop_queue++;
            return;
        }
        int64_t start = d->last_tx_end > now ? d->last_tx_end : now;
        tx_end = start + (int64_t)((double)wire * 8e9 / (double)d->p.rate_bps);
        d->last_tx_end = tx_end;
    }
    int64_t delay = d->p.delay_ns;
    if (d->p.jitter_ns) {
        delay += (int64_t)((2.0 * rnd01() - 1.0) * (double)d->p.jitter_ns);
        if (delay < 0) delay = 0;
    }
    int64_t rel = tx_end + delay;
    if (rel < d->last_release) rel = d->last_release; /* no reordering */
    d->last_release = rel;

    struct frame *f = &d->q[d->qtail % QCAP];
    f->off = (uint32_t)(buf - d->arena);
    f->len = len;
    f->tx_end = tx_end;
    f->release = rel;
    d->tail_off = f->off + len;
    d->qtail++;
    /* counted until advance_bottleneck() or release sees tx_end pass */
    d->backlog_pkts++;
    d->backlog_bytes += wire;
}

static void drain_input(struct dir *d)
{
    static uint8_t scratch[MAX_FRAME];
    for (int i = 0; i < READ_BATCH; i++) {
        uint8_t *slot = arena_slot(d);
        uint8_t *buf = slot ? slot : scratch;
        ssize_t n = read(d->in_fd, buf, MAX_FRAME);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            die("read %s: %s", d->name, strerror(errno));
        }
        if (!slot) { d->s.rx_pkts++; d->s.drop_full++; continue; }
        on_frame(d, buf, (uint32_t)n, now_ns());
    }
}

static void release_due(struct dir *d, int64_t now)
{
    while (!qempty(d)) {
        struct frame *f = &d->q[d->qhead % QCAP];
        if (f->release > now) break;
        if (d->qser == d->qhead) { /* released before its tx_end was passed */
            d->backlog_pkts--;
            d->backlog_bytes -= f->len - VNET_HDR;
            d->qser++;
        }
        int64_t late = now - f->release;
        d->s.late_sum_ns += late;
        if (late > d->s.late_max_ns) d->s.late_max_ns = late;
        if (write(d->out_fd, d->arena + f->off, f->len) < 0) d->s.write_err++;
        else { d->s.tx_pkts++; d->s.tx_bytes += f->len - VNET_HDR; }
        d->qhead++;
    }
}

/* ---------- setup ---------- */

static int open_tap_in(const char *spec)
{
    char ns[256], *colon;
    snprintf(ns, sizeof ns, "%s", spec);
    colon = strchr(ns, ':');
    if (!colon) die("expected NS:IFNAME, got %s", spec);
    *colon = 0;
    const char *ifname = colon + 1;
    char path[300];
    snprintf(path, sizeof path, "/run/netns/%s", ns);
    int nsfd = open(path, O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) die("open %s: %s", path, strerror(errno));
    if (setns(nsfd, CLONE_NEWNET) < 0) die("setns %s: %s", ns, strerror(errno));
    close(nsfd);
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("open /dev/net/tun: %s", strerror(errno));
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_VNET_HDR;
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) die("TUNSETIFF %s in %s: %s", ifname, ns, strerror(errno));
    return fd;
}

static int ctl_server(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
    unlink(path);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0) die("bind %s: %s", path, strerror(errno));
    return fd;
}

static void handle_ctl(int fd, struct dir *d)
{
    char msg[2048], out[2048];
    struct sockaddr_un from;
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd, msg, sizeof msg - 1, 0, (struct sockaddr *)&from, &flen);
    if (n <= 0) return;
    msg[n] = 0;
    int o = 0;
    if (!strncmp(msg, "set ", 4)) {
        char err[256];
        if (apply_params(d, msg + 4, err, sizeof err)) o = snprintf(out, sizeof out, "error: %s\n", err);
        else { update_offload(d); o = snprintf(out, sizeof out, "ok\n"); }
    } else if (!strcmp(msg, "reset")) {
        default_params(&d[0].p);
        default_params(&d[1].p);
        update_offload(d);
        o = snprintf(out, sizeof out, "ok\n");
    } else if (!strcmp(msg, "clear")) {
        memset(&d[0].s, 0, sizeof d[0].s);
        memset(&d[1].s, 0, sizeof d[1].s);
        o = snprintf(out, sizeof out, "ok\n");
    } else if (!strcmp(msg, "get")) {
        o += fmt_params(out + o, sizeof out - o, &d[0]);
        o += fmt_params(out + o, sizeof out - o, &d[1]);
        o += snprintf(out + o, sizeof out - o, "offload=%s spin=%.0fus\n", g_offload_on ? "on" : "off", g_spin_ns / 1e3);
    } else {
        o = snprintf(out, sizeof out, "error: commands are get, reset, set K=V[,K=V]\n");
    }
    if (flen > sizeof(sa_family_t))
        sendto(fd, out, (size_t)o, 0, (struct sockaddr *)&from, flen);
}

static int ctl_client(const char *path, const char *msg)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un me = {.sun_family = AF_UNIX};
    /* autobind to an abstract address so the server can answer */
    if (bind(fd, (struct sockaddr *)&me, sizeof(sa_family_t)) < 0) die("bind: %s", strerror(errno));
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
    if (sendto(fd, msg, strlen(msg), 0, (struct sockaddr *)&sa, sizeof sa) < 0)
        die("send to %s: %s", path, strerror(errno));
    struct timeval tv = {.tv_sec = 2};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n < 0) die("no answer from %s: %s", path, strerror(errno));
    buf[n] = 0;
    fputs(buf, stdout);
    return strncmp(buf, "error", 5) == 0 ? 2 : 0;
}

static void on_signal(int sig) { (void)sig; g_stop = 1; }

static void usage(void)
{
    fprintf(stderr,
            "usage: linkemu serve --name N --a NS:IF --b NS:IF --ctl SOCK [--set PARAMS] [--stay NS]\n"
            "       linkemu ctl SOCK 'set K=V,...' | get | reset\n");
    exit(2);
}

int main(int argc, char **argv)
{
    if (argc < 2) usage();
    if (!strcmp(argv[1], "ctl")) {
        if (argc != 4) usage();
        return ctl_client(argv[2], argv[3]);
    }
    if (strcmp(argv[1], "serve")) usage();
    const char *name = "link", *a = NULL, *b = NULL, *ctl = NULL, *set = NULL, *stay = NULL;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--name")) name = argv[i + 1];
        else if (!strcmp(argv[i], "--a")) a = argv[i + 1];
        else if (!strcmp(argv[i], "--b")) b = argv[i + 1];
        else if (!strcmp(argv[i], "--ctl")) ctl = argv[i + 1];
        else if (!strcmp(argv[i], "--set")) set = argv[i + 1];
        else if (!strcmp(argv[i], "--stay")) stay = argv[i + 1];
        else usage();
    }
    if (!a || !b || !ctl) usage();

    prctl(PR_SET_TIMERSLACK, 1UL); /* sleep to the ns, not the default 50 us */
    g_rng ^= (uint64_t)now_ns() ^ ((uint64_t)getpid() << 32);

    static struct dir d[2];
    d[0].name = "up";
    d[1].name = "down";
    for (int i = 0; i < 2; i++) {
        default_params(&d[i].p);
        d[i].arena = mmap(NULL, ARENA_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        d[i].q = calloc(QCAP, sizeof(struct frame));
        if (d[i].arena == MAP_FAILED || !d[i].q) die("out of memory");
    }
    if (set) {
        char err[256];
        if (apply_params(d, set, err, sizeof err)) die("%s", err);
    }

    int ctlfd = ctl_server(ctl); /* bound in the caller's namespace */
    g_tap_fd[0] = open_tap_in(a);
    g_tap_fd[1] = open_tap_in(b);
    /* Live in a lab namespace so `ip netns pids` finds us even without the
     * pid file; dies with the tap devices when the namespace goes. */
    if (stay) {
        char path[300];
        snprintf(path, sizeof path, "/run/netns/%s", stay);
        int nsfd = open(path, O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) < 0) die("setns %s: %s", stay, strerror(errno));
        close(nsfd);
    }
    d[0].in_fd = g_tap_fd[0]; d[0].out_fd = g_tap_fd[1];
    d[1].in_fd = g_tap_fd[1]; d[1].out_fd = g_tap_fd[0];
    update_offload(d);

    struct sigaction sa = {.sa_handler = on_signal};
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    /* ready: the lab waits for this line before configuring the taps */
    printf("ready %s\n", name);
    fflush(stdout);

    struct pollfd pfd[3] = {
        {.fd = g_tap_fd[0], .events = POLLIN},
        {.fd = g_tap_fd[1], .events = POLLIN},
        {.fd = ctlfd, .events = POLLIN},
    };
    while (!g_stop) {
        int64_t now = now_ns(), next = INT64_MAX;
        for (int i = 0; i < 2; i++)
            if (!qempty(&d[i]) && d[i].q[d[i].qhead % QCAP].release < next) next = d[i].q[d[i].qhead % QCAP].release;
        struct timespec ts, *tsp = NULL;
        if (next != INT64_MAX) {
            /* sleep until shortly before the deadline, then poll without
             * sleeping: wake-up latency would otherwise add to every delay */
            int64_t wait = next - now - g_spin_ns;
            if (wait < 0) wait = 0;
            ts.tv_sec = wait / 1000000000;
            ts.tv_nsec = wait % 1000000000;
            tsp = &ts;
        }
        int n = ppoll(pfd, 3, tsp, NULL);
        if (n < 0 && errno != EINTR) die("ppoll: %s", strerror(errno));
        if (n > 0) {
            for (int i = 0; i < 2; i++) {
                if (pfd[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    fprintf(stderr, "linkemu %s: tap gone, exiting\n", name);
                    g_stop = 1;
                }
                if (pfd[i].revents & POLLIN) drain_input(&d[i]);
            }
            if (pfd[2].revents & POLLIN) handle_ctl(ctlfd, d);
        }
        now = now_ns();
        release_due(&d[0], now);
        release_due(&d[1], now);
    }
    unlink(ctl);
    return 0;
}
