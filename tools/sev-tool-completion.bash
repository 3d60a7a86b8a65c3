# SPDX-License-Identifier: LGPL-2.1-or-later
# bash completion for sev-tool: the subcommands, then file names.
_sev_tool ()
{
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W 'validate show encode decode date next new' -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _sev_tool sev-tool
