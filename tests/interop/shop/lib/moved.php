<?php
// A lookup that moved: each hop sends the visitor one step further
// (302 with a relative Location), the last one answers.
require __DIR__ . '/shop.php';

function moved_page(int $hops): void
{
    $hop = (int)($_GET['hop'] ?? 0);
    shop_log(['hop' => $hop]);
    if ($hop < $hops) {
        header('Location: tracking.php?hop=' . ($hop + 1) . '&id=' . rawurlencode($_GET['id'] ?? ''));
        exit;
    }
    header('Content-Type: application/json; charset=utf-8');
    echo shop_answer($_GET['id'] ?? '');
}
