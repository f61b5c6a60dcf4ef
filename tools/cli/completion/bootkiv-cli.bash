# bash completion for bootkiv-cli: its commands, each command's options, and
# files where a file is asked for (*.tfw where the engine wants one).
# Installed as /usr/share/bash-completion/completions/bootkiv-cli.

_bootkiv_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="console inspect pack list erase boot reset write help version --help --version"
    local link="--ip --port --com --serial --password-file --json --verbose --quiet --help"
    # --version, the old name of --slot-version, is still taken but not offered.
    local slot="--program --slot-version --expect-program --expect-version"
    # Several recorders at once, and the record of what was done.
    local fleet="--targets --parallel --report --retries"

    # The command is the first word after the program's name.
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    local command=${words[1]}

    # Values of the options before the cursor.
    case $prev in
        --password-file | --targets | --report | --image | -o | --output)
            _filedir
            return
            ;;
        --serial)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
            return
            ;;
        --window)
            COMPREPLY=($(compgen -W "auto 2048 4096 8192" -- "$cur"))
            return
            ;;
        --ip | --port | --com | --linger-ms | --program | --slot-version | --version | --expect-program | \
            --expect-version | --parallel | --retries)
            return
            ;;
    esac

    # Words that are not options yet: a command's first argument.
    local args=0 i
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --password-file | --image | -o | --output | --serial | --ip | --port | --com | --window | --linger-ms | \
                --program | --slot-version | --version | --expect-program | --expect-version | --targets | --parallel | \
                --report | --retries)
                ((i++))
                ;;
            -*) ;;
            *) ((args++)) ;;
        esac
    done

    case $command in
        help)
            ((args == 0)) && COMPREPLY=($(compgen -W "console inspect pack list erase boot reset write" -- "$cur"))
            ;;
        console)
            COMPREPLY=($(compgen -W "--linger-ms --help" -- "$cur"))
            ;;
        inspect)
            if ((args == 0)) && [[ $cur != -* ]]; then
                _filedir tfw
            else
                COMPREPLY=($(compgen -W "--help" -- "$cur"))
            fi
            ;;
        pack)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--image -o --output --force --help" -- "$cur"))
            else
                # NAME=VALUE tags: offer the names the engine requires or reads.
                compopt -o nospace
                COMPREPLY=($(compgen -W "SYSTEM= PROGRAM= CRC= VRS= DATE=" -- "$cur"))
            fi
            ;;
        list)
            COMPREPLY=($(compgen -W "$link $fleet" -- "$cur"))
            ;;
        reset)
            COMPREPLY=($(compgen -W "$link $fleet" -- "$cur"))
            ;;
        erase | boot)
            local own="$link $fleet $slot"
            [[ $command == erase ]] && own+=" --yes"
            if ((args == 0)) && [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$own" -- "$cur"))
            fi
            ;;
        write)
            if ((args == 0)) && [[ $cur != -* ]]; then
                _filedir tfw
            else
                COMPREPLY=($(compgen -W "$link $fleet --window --only-if-older --any-processor" -- "$cur"))
            fi
            ;;
    esac
} &&
    complete -F _bootkiv_cli bootkiv-cli
