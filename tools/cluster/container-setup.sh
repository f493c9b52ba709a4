#!/bin/sh
# Run inside the image as Containerfile builds it (and in the root file system that
# check-container.sh makes): installs the console package of this system's architecture from
# FOLDER with its dependencies from Debian, adds the unprivileged user the program runs as, and
# leaves no package lists behind.
# Usage: container-setup.sh FOLDER VERSION      (FOLDER holds pixelvane-cli_VERSION_ARCH.deb)
set -eu
folder=$1
version=$2
deb=$folder/pixelvane-cli_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "container-setup: no $deb (packages here: $(ls "$folder"))" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "$deb"
apt-get clean
rm -rf /var/lib/apt/lists/*
groupadd --system --gid 10001 pixelvane
useradd --system --uid 10001 --gid 10001 --home-dir /nonexistent --no-create-home \
    --shell /usr/sbin/nologin pixelvane
