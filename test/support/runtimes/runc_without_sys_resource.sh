#!/bin/sh
# runc for privileged containers on a machine whose processes lack
# CAP_SYS_RESOURCE (sandboxes, some CI machines): a privileged container's
# spec asks for every capability, which runc cannot grant there, so this
# drops that one from the bundle's spec before runc reads it.
bundle=.
previous=
for argument in "$@"; do
  case $previous in --bundle | -b) bundle=$argument ;; esac
  previous=$argument
done
if [ -f "$bundle/config.json" ]; then
  sed -i 's/,"CAP_SYS_RESOURCE"//g; s/"CAP_SYS_RESOURCE",//g; s/"CAP_SYS_RESOURCE"//g' \
    "$bundle/config.json"
fi
exec runc "$@"
