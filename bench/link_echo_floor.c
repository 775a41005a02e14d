/* The floor for the echo responder: a blocking recvfrom/sendto loop. */
#include <sys/socket.h>
#include <netinet/in.h>

void link_echo_floor_serve(int fd) {
    unsigned char buf[256];
    for (;;) {
        struct sockaddr_in6 from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
        if (n < 0) return;
        sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, len);
    }
}
