#!/bin/sh
# Run inside the image as Containerfile builds it (and in the root file system that
# check-container.sh makes): installs the package with its dependencies from Debian, adds the
# unprivileged user the program runs as, and leaves no package lists behind.
# Usage: container-setup.sh PACKAGE.deb
set -eu
deb=$1
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "$deb"
apt-get clean
rm -rf /var/lib/apt/lists/*
groupadd --system --gid 10001 pixelvane
useradd --system --uid 10001 --gid 10001 --home-dir /nonexistent --no-create-home \
    --shell /usr/sbin/nologin pixelvane
