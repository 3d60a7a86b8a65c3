# SPDX-License-Identifier: LGPL-2.1-or-later
# bash completion for sev-tool                              -*- shell-script -*-
# Installed as <datadir>/bash-completion/completions/sev-tool, where
# bash-completion loads it on the first Tab after "sev-tool".

_sev_tool()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="validate show encode decode next new date help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help -h --version" -- "$cur"))
        return
    fi

    local command=${words[1]} options
    case $command in
        validate) options="--vevent" ;;
        show) options="--id --escape" ;;
        encode) options="--output -o --id" ;;
        decode) options="--escape" ;;
        next) options="--count -n --after --zone --id" ;;
        new) options="--dtstart --rrule --name --line --id" ;;
        date) options="--date-only --add --subtract" ;;
        *) return ;;
    esac
    options="$options --help -h"

    # Options that take a value: complete files only where the value is one.
    case $prev in
        --output | -o)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --id | --count | -n | --after | --dtstart | --rrule | --name | --line | --add | --subtract)
            return
            ;;
        --zone)
            local zones=/usr/share/zoneinfo
            [[ -d ${TZDIR:-} ]] && zones=$TZDIR
            COMPREPLY=($(cd "$zones" 2>/dev/null && compgen -f -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        date) ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
} && complete -o filenames -F _sev_tool sev-tool
