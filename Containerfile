# The image the cluster jobs in tools/cluster/ run: Debian 12 with this repository's package
# installed (with its dependencies from Debian), run as the unprivileged user "pixelvane"
# (uid and gid 10001), with pixelvane as the entry point: the container's arguments are the
# program's. Build the package first, then the image (podman, buildah or docker):
#
#   tools/build-deb.sh                                    # writes build/deb/pixelvane_2.8_amd64.deb
#   podman build -f Containerfile -t pixelvane:2.8 .
#   podman run --rm --read-only --tmpfs /tmp -v /srv/photos:/photos pixelvane:2.8 \
#       -i /photos/raw -o /photos/jpeg
#
# Only the package and the setup script are sent to the builder (.dockerignore). The root file
# system may be mounted read-only: the program writes only its output folders and, for its
# single-instance lock and settings, /tmp (give it a writable /tmp: a tmpfs or an emptyDir).
# tools/cluster/check-container.sh builds the same root file system with debootstrap and checks it.
FROM docker.io/library/debian:12-slim
ARG DEB=build/deb/pixelvane_2.8_amd64.deb
COPY ${DEB} tools/cluster/container-setup.sh /tmp/setup/
RUN sh /tmp/setup/container-setup.sh /tmp/setup/pixelvane_*.deb && rm -rf /tmp/setup
USER 10001:10001
ENV HOME=/tmp XDG_CONFIG_HOME=/tmp/.config
WORKDIR /tmp
ENTRYPOINT ["pixelvane"]
CMD ["--help"]
