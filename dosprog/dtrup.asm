; dosprog/dtrup.asm: DTRUP.COM, which dosrun runs in DOSBox before the program: DTR and RTS
; up on each port named on its command line (digits 1 to 4). DOSBox's null modem connects
; only once DTR is up, looking every 50 ms of its time, and drops what the port sends before
; that; a door sends its first screen as soon as it has raised DTR itself. So the connection
; is made here, and it stays for the programs that follow. Run again with no port after the
; program, its wait lets DOSBox pass on what the program sent last before it ends.
        org 100h
        cld
        mov si, 81h
.next:  lodsb
        cmp al, 13
        je .wait
        sub al, '1'
        cmp al, 3
        ja .next
        xor ah, ah
        mov bx, ax
        shl bx, 1
        mov dx, [bases + bx]
        add dx, 4
        mov al, 3
        out dx, al
        jmp .next
.wait:  mov cx, 4                       ; ticks: well beyond DOSBox's look at DTR
.tick:  push ds
        xor ax, ax
        mov ds, ax
        mov bx, [46Ch]
.same:  sti
        hlt
        cmp bx, [46Ch]
        je .same
        pop ds
        loop .tick
        mov ax, 4C00h
        int 21h

bases   dw 3F8h, 2F8h, 3E8h, 2E8h
