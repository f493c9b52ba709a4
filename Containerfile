# The image the cluster jobs in tools/cluster/ run: Debian 12 with this repository's console package
# pixelvane-cli installed (with its dependencies from Debian; no window, no Qt), run as the
# unprivileged user "pixelvane" (uid and gid 10001), with pixelvane as the entry point: the
# container's arguments are the program's. Build the packages first, then the image (podman,
# buildah or docker):
#
#   tools/build-deb.sh                     # writes build/deb/pixelvane-cli_2.8_<architecture>.deb
#   podman build -f Containerfile -t pixelvane:2.8 .
#   podman run --rm --read-only --tmpfs /tmp -v /srv/photos:/photos pixelvane:2.8 \
#       -i /photos/raw -o /photos/jpeg
#
# The package is taken by the image's own architecture (dpkg --print-architecture), so one build
# folder holding the packages of several architectures serves "podman build --platform ...".
# BASE pins the base image by digest (Debian 12.12 slim); to move to a newer Debian 12 point
# release, give another digest: --build-arg BASE=...@sha256:...
# Only the packages and the setup script are sent to the builder (.dockerignore). The root file
# system may be mounted read-only: the program writes only its output folders and, for its
# single-instance lock and settings, /tmp (give it a writable /tmp: a tmpfs or an emptyDir).
# tools/cluster/check-container.sh builds the same root file system with debootstrap and checks it.
ARG BASE=docker.io/library/debian:12.12-slim@sha256:d5d3f9c23164ea16f31852f95bd5959aad1c5e854332fe00f7b3a20fcc9f635c
FROM ${BASE}
ARG VERSION=2.8
COPY build/deb/pixelvane-cli_${VERSION}_*.deb tools/cluster/container-setup.sh /tmp/setup/
RUN sh /tmp/setup/container-setup.sh /tmp/setup ${VERSION} && rm -rf /tmp/setup
USER 10001:10001
ENV HOME=/tmp XDG_CONFIG_HOME=/tmp/.config
WORKDIR /tmp
ENTRYPOINT ["pixelvane"]
CMD ["--help"]
